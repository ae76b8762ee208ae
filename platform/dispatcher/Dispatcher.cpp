/*
 * Turns shared objects into started driver images in two steps. Load maps the file, finds
 * DriverEntry and installs the loaded image protocol on a handle; Start calls the entry point,
 * gathers what the platform logged for it, and takes the image down again on an error status. The
 * image name ties these together: the install log, the allocation owners and the boot list are all
 * matched by it. Records stay in images_ until the dispatcher is destroyed, even after their
 * module is closed, so handles can still be named.
 */
#include "platform/dispatcher/Dispatcher.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace fwp {

namespace {
// The rows of BootOrder.inc initialize this by position, so the order of the two fields must match
// the generated list.
struct BootImage {
  const char* name;
  bool runtime;
};
// BootOrder.list, as the build generated it.
constexpr BootImage kBootImages[] = {
#include "BootOrder.inc"
};
}  // namespace

const std::vector<std::string>& BootOrder() {
  // Built once, on the first call, so the returned reference stays valid and later calls copy
  // nothing.
  static const std::vector<std::string> order = [] {
    std::vector<std::string> names;
    for (const BootImage& image : kBootImages) names.emplace_back(image.name);
    return names;
  }();
  return order;
}

// A name that is not in the boot list gives false, so Load gives such an image the boot services
// memory types.
bool IsRuntimeImage(const std::string& name) {
  for (const BootImage& image : kBootImages) {
    if (name == image.name) return image.runtime;
  }
  return false;
}

// The namer captures this, so the destructor has to take it back before the dispatcher goes away.
Dispatcher::Dispatcher(Platform& platform) : platform_(platform) {
  platform_.Protocols().SetImageNamer([this](EFI_HANDLE h) { return NameOf(h); });
}

Dispatcher::~Dispatcher() {
  // The platform may already be gone or replaced by another. Only addresses are compared, so
  // platform_ is not used unless it is still the current one.
  if (Platform::Exists() && &Platform::Current() == &platform_) platform_.Protocols().SetImageNamer(nullptr);
  for (auto& image : images_) {
    // A null module was already closed by Start.
    if (image->module != nullptr) dlclose(image->module);
  }
}

std::string Dispatcher::ImageDir() {
  if (const char* dir = std::getenv("FW_IMAGE_DIR")) return dir;
#ifdef FW_DEFAULT_IMAGE_DIR
  return FW_DEFAULT_IMAGE_DIR;
#else
  return "build/host/images";
#endif
}

std::string Dispatcher::ImagePath(const std::string& name) { return ImageDir() + "/" + name + ".so"; }

bool Dispatcher::ImageBuilt(const std::string& name) {
  struct stat st;
  return stat(ImagePath(name).c_str(), &st) == 0;
}

bool Dispatcher::ImageLoads(const std::string& name, std::string* error) {
  const std::string path = ImagePath(name);
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a driver's run;
  // RTLD_LOCAL keeps one image's symbols, DriverEntry among them, from resolving references in
  // another.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : path + ": cannot be loaded";
    return false;
  }
  const bool hasEntry = dlsym(module, "DriverEntry") != nullptr;
  dlclose(module);
  if (!hasEntry) *error = path + ": exports no DriverEntry";
  return hasEntry;
}

// A slash makes the argument a path, whose last part without ".so" becomes the name: "out/Foo.so"
// is recorded as "Foo", as if loaded by name.
ImageRecord* Dispatcher::Load(const std::string& nameOrPath, std::string* error) {
  bool isPath = nameOrPath.find('/') != std::string::npos;
  std::string path = isPath ? nameOrPath : ImagePath(nameOrPath);
  std::string name = nameOrPath;
  if (isPath) {
    name = path.substr(path.rfind('/') + 1);
    if (name.size() > 3 && name.ends_with(".so")) name.resize(name.size() - 3);
  }
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    if (error != nullptr) *error = dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(module, "DriverEntry"));
  if (entry == nullptr) {
    if (error != nullptr) *error = path + " has no DriverEntry";
    dlclose(module);
    return nullptr;
  }
  // The record lives on the heap because the protocol database is given a pointer to its
  // loadedImage; growth of images_ moves only the owning pointers.
  auto image = std::make_unique<ImageRecord>();
  image->name = name;
  image->path = path;
  image->module = module;
  image->entry = entry;
  auto* map = static_cast<link_map*>(nullptr);
  dlinfo(module, RTLD_DI_LINKMAP, &map);
  EFI_LOADED_IMAGE_PROTOCOL& li = image->loadedImage;
  li.Revision = EFI_LOADED_IMAGE_INFORMATION_REVISION;
  li.ParentHandle = platform_.PlatformImageHandle();
  li.SystemTable = platform_.SystemTable();
  li.ImageBase = map != nullptr ? reinterpret_cast<VOID*>(map->l_addr) : nullptr;
  const bool runtime = IsRuntimeImage(name);
  li.ImageCodeType = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  li.ImageDataType = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  // Makes the install run under the dispatcher's name, not that of an image that may be running
  // now.
  platform_.Protocols().PushRunning("dispatcher");
  platform_.Protocols().Install(&image->handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &li);
  platform_.Protocols().PopRunning();
  images_.push_back(std::move(image));
  return images_.back().get();
}

EFI_STATUS Dispatcher::Start(ImageRecord& image) {
  ProtocolDatabase& db = platform_.Protocols();
  // Marks where this run's events begin: with 10 events logged before and 3 added, indexes 10 to
  // 12 are examined, and those under another image's name are skipped.
  size_t logStart = db.InstallLog().size();
  db.PushRunning(image.name);
  if (observer_ != nullptr) observer_->BeforeEntry(image);
  image.status = image.entry(image.handle, platform_.SystemTable());
  if (observer_ != nullptr) observer_->AfterEntry(image);
  db.PopRunning();
  image.started = true;
  for (size_t i = logStart; i < db.InstallLog().size(); ++i) {
    if (db.InstallLog()[i].image == image.name) image.installs.push_back(db.InstallLog()[i]);
  }
  image.poolAtExit = 0;
  for (const Allocation& a : platform_.Memory().Outstanding()) image.poolAtExit += (a.owner == image.name) ? 1 : 0;
  if (EFI_ERROR(image.status)) {
    image.unloaded = true;
    db.Uninstall(image.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image.loadedImage);
    bool leftBehind = false;
    for (EFI_HANDLE h : db.Handles()) {
      // A protocol left in the database can point at code or data inside the module, so closing it
      // would leave others with dangling pointers. Such a module stays mapped until the
      // destructor.
      for (auto& p : db.Lookup(h)->protocols) leftBehind |= p->installedBy == image.name;
    }
    if (!leftBehind) {
      dlclose(image.module);
      image.module = nullptr;
    }
  }
  return image.status;
}

// Aborts only when loading fails, as there is no record to return. An error from the entry point
// does not abort; the caller finds it in status.
ImageRecord& Dispatcher::Run(const std::string& name) {
  std::string error;
  ImageRecord* image = Load(name, &error);
  if (image == nullptr) {
    std::fprintf(stderr, "cannot load image %s: %s\n", name.c_str(), error.c_str());
    std::abort();
  }
  Start(*image);
  return *image;
}

ImageRecord* Dispatcher::Find(const std::string& name) const {
  for (auto& image : images_) {
    if (image->name == name) return image.get();
  }
  return nullptr;
}

// Any handle that belongs to no loaded image is reported as the platform's.
std::string Dispatcher::NameOf(EFI_HANDLE imageHandle) const {
  for (auto& image : images_) {
    if (image->handle == imageHandle) return image->name;
  }
  return "platform";
}

}  // namespace fwp
