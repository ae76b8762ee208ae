// Loads host driver images (.so), gives each an image handle with the loaded image protocol,
// calls its entry point with the system table and records what it did.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Platform.h"
#include "protocols/LoadedImage.h"

namespace fwp {

// Returned by an image that ran once and asks to be unloaded.
inline constexpr EFI_STATUS kRanOnceUnload = 0xC0000001u;

struct ImageRecord {
  std::string name;  // the deliverable's name, e.g. "S3ScriptRecorder"
  std::string path;
  void* module = nullptr;
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  EFI_HANDLE handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage{};
  bool started = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool unloaded = false;
  std::vector<InstallEvent> installs;  // what its entry point installed and uninstalled
  size_t poolAtExit = 0;               // pool blocks it still owned when its entry returned
};

// Told just before and just after each entry point runs (the benchmark counts instructions
// between the two).
class EntryObserver {
 public:
  virtual void BeforeEntry(const ImageRecord& image) = 0;
  virtual void AfterEntry(const ImageRecord& image) = 0;

 protected:
  ~EntryObserver() = default;
};

class Dispatcher {
 public:
  explicit Dispatcher(Platform& platform);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The directory of the host images: $FW_IMAGE_DIR, else the build tree's images/.
  static std::string ImageDir();
  static std::string ImagePath(const std::string& name);
  static bool ImageBuilt(const std::string& name);
  // Whether the built image loads and exports DriverEntry, without running anything of it;
  // false with the loader's reason in *error.
  static bool ImageLoads(const std::string& name, std::string* error);

  // Loads an image by deliverable name (or path); null with a message in *error on failure.
  ImageRecord* Load(const std::string& nameOrPath, std::string* error = nullptr);
  // Calls the entry point. An error status unloads the image (kRanOnceUnload is the expected
  // one for images that run once); an image that left protocols behind stays mapped.
  EFI_STATUS Start(ImageRecord& image);
  // Load and Start; aborts the test process with a message when the image is missing.
  ImageRecord& Run(const std::string& name);

  const std::vector<std::unique_ptr<ImageRecord>>& Images() const { return images_; }
  ImageRecord* Find(const std::string& name) const;
  std::string NameOf(EFI_HANDLE imageHandle) const;
  // The observer told of every later entry point; null for none (the default).
  void SetEntryObserver(EntryObserver* observer) { observer_ = observer; }

 private:
  Platform& platform_;
  std::vector<std::unique_ptr<ImageRecord>> images_;
  EntryObserver* observer_ = nullptr;
};

// The deliverables in the order the dispatcher starts them: every producer before the
// consumers that locate its protocol at entry. Both come from BootOrder.list.
const std::vector<std::string>& BootOrder();
// True for a runtime driver (its code and data in runtime memory types).
bool IsRuntimeImage(const std::string& name);

}  // namespace fwp
