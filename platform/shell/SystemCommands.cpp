// help, drivers, dh, devices and memmap: the images, handles, controllers and memory of the
// running system, read through the boot services.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/shell/Shell.h"
#include "protocols/DriverModel.h"
#include "protocols/LoadedImage.h"

namespace fwp::shell {
namespace {

// The pointers are copied out and the pool array is freed, but callers go on to read the GUIDs
// behind them, so those must outlive the array. A failed call looks the same as a handle without
// protocols: an empty list.
std::vector<const EFI_GUID*> ProtocolsOn(Shell& s, EFI_HANDLE handle) {
  std::vector<const EFI_GUID*> out;
  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  if (s.Bs()->ProtocolsPerHandle(handle, &guids, &count) != EFI_SUCCESS) return out;
  out.assign(guids, guids + count);
  s.Bs()->FreePool(guids);
  return out;
}

// Null stands for a protocol the handle does not carry, so Drivers and Devices also use this as a
// plain presence test.
VOID* Interface(Shell& s, EFI_HANDLE handle, const EFI_GUID& guid) {
  VOID* interface = nullptr;
  if (s.Bs()->HandleProtocol(handle, &guid, &interface) != EFI_SUCCESS) return nullptr;
  return interface;
}

// A protocol's name without the EFI_ prefix and _PROTOCOL suffix, as shells show them.
std::string ShortName(const EFI_GUID& guid) {
  std::string name = GuidName(guid);
  if (name.rfind("EFI_", 0) == 0) name = name.substr(4);
  // The suffix is nine characters long. EFI_DEVICE_PATH_PROTOCOL comes out as DEVICE_PATH, and the
  // size test keeps the subtraction from wrapping on short names and a name that is nothing but
  // the suffix from becoming empty.
  if (name.size() > 9 && name.compare(name.size() - 9, 9, "_PROTOCOL") == 0) name.resize(name.size() - 9);
  return name;
}

std::string DevicePathOf(Shell& s, EFI_HANDLE handle) {
  auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Interface(s, handle, EFI_DEVICE_PATH_PROTOCOL_GUID));
  return path == nullptr ? std::string() : DevicePathToText(path);
}

// The handle number (1-based) of a handle, 0 when it is not in the list.
size_t NumberOf(const std::vector<EFI_HANDLE>& handles, EFI_HANDLE h) {
  auto it = std::find(handles.begin(), handles.end(), h);
  return it == handles.end() ? 0 : static_cast<size_t>(it - handles.begin()) + 1;
}

// A handle that is not in the list is labelled 0, a number no listed handle has, so a null
// controller or a parent that is gone can still be printed.
std::string HandleLabel(Shell& s, const std::vector<EFI_HANDLE>& handles, EFI_HANDLE h) {
  std::string label = std::to_string(NumberOf(handles, h));
  std::string name = s.ImageName(h);
  if (!name.empty()) label += " (" + name + ")";
  return label;
}

struct Opener {
  EFI_HANDLE agent, controller;
  UINT32 attributes, count;
};

// Copies the four fields the commands need, so that the firmware's array can be freed before
// returning. A failed query gives an empty list, just like a protocol nobody has opened.
std::vector<Opener> OpenersOf(Shell& s, EFI_HANDLE handle, const EFI_GUID* guid) {
  std::vector<Opener> out;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (s.Bs()->OpenProtocolInformation(handle, guid, &entries, &count) != EFI_SUCCESS) return out;
  for (UINTN i = 0; i < count; ++i) {
    out.push_back({entries[i].AgentHandle, entries[i].ControllerHandle, entries[i].Attributes, entries[i].OpenCount});
  }
  if (entries != nullptr) s.Bs()->FreePool(entries);
  return out;
}

// Joins the names of the set bits: BY_DRIVER together with EXCLUSIVE reads DRIVER|EXCLUSIVE. Bits
// without a name here are left out, and a value with no named bit gives 0.
std::string OpenAttributes(UINT32 a) {
  std::string out;
  auto add = [&](UINT32 bit, const char* name) {
    if ((a & bit) == 0) return;
    if (!out.empty()) out += "|";
    out += name;
  };
  add(EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, "HANDLE");
  add(EFI_OPEN_PROTOCOL_GET_PROTOCOL, "GET");
  add(EFI_OPEN_PROTOCOL_TEST_PROTOCOL, "TEST");
  add(EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, "CHILD");
  add(EFI_OPEN_PROTOCOL_BY_DRIVER, "DRIVER");
  add(EFI_OPEN_PROTOCOL_EXCLUSIVE, "EXCLUSIVE");
  return out.empty() ? "0" : out;
}

void Help(Shell& s, const Args& args) {
  // Find cannot return null here, because the Shell constructor loads the table at the end of this
  // file. The other handlers rely on the same thing, so renaming an entry there means changing the
  // name its handler looks up.
  if (args.size() > 1) return s.Usage(*s.Find("help"));
  if (args.size() == 1) {
    const Command* c = s.Find(args[0]);
    if (c == nullptr) return s.Error("help", "no command '" + args[0] + "'");
    s.Printf("%s %s\n  %s\n", c->name, c->usage, c->help);
    return;
  }
  s.Print("Commands (help <command> for one):\n");
  for (const Command& c : s.Commands()) {
    std::string head = std::string(c.name) + (c.usage[0] != '\0' ? " " : "") + c.usage;
    // A head wider than its column gets a line of its own, and the help text follows after 22
    // blanks, so the help texts stay aligned.
    if (head.size() > 22) s.Printf("  %s\n  %-22s %s\n", head.c_str(), "", c.help);
    else s.Printf("  %-22s %s\n", head.c_str(), c.help);
  }
}

void Drivers(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("drivers"));
  std::vector<EFI_HANDLE> handles = s.AllHandles();
  s.Print("  handle  image                   entry status               now\n");
  for (const ImageInfo& image : s.Environment().images) {
    // An unloaded image's handle is gone (and may have been given out again).
    size_t number = image.unloaded ? 0 : NumberOf(handles, image.handle);
    // The number is tested first, so no protocol is looked up on a handle that has left the list.
    bool binding = number != 0 && Interface(s, image.handle, EFI_DRIVER_BINDING_PROTOCOL_GUID) != nullptr;
    const char* now = image.unloaded ? "unloaded" : binding ? "loaded, driver binding" : "loaded";
    std::string handle = number != 0 ? std::to_string(number) : "-";
    s.Printf("  %6s  %-22s  %-20s %s\n", handle.c_str(), image.name.c_str(), StatusText(image.status).c_str(), now);
  }
  if (s.Environment().images.empty()) s.Print("  (no images were dispatched)\n");
}

void Dh(Shell& s, const Args& args) {
  // One snapshot serves the whole command, so the numbers agree within its output. They are
  // positions in that list, and may mean other handles once some have been added or removed.
  std::vector<EFI_HANDLE> handles = s.AllHandles();
  if (args.empty()) {
    for (size_t i = 0; i < handles.size(); ++i) {
      std::string line = HandleLabel(s, handles, handles[i]) + ":";
      for (const EFI_GUID* g : ProtocolsOn(s, handles[i])) line += " " + ShortName(*g);
      s.Printf("%4s\n", line.c_str());
    }
    s.Printf("%zu handles\n", handles.size());
    return;
  }
  uint64_t number = 0;
  // Text that is not a number gets the usage line, while a number outside the list gets an error
  // that tells how many handles there are.
  if (args.size() != 1 || !ParseNumber(args[0], 0xFFFFFFFF, &number)) return s.Usage(*s.Find("dh"));
  if (number == 0 || number > handles.size()) {
    return s.Error("dh", "no handle " + args[0] + " (there are " + std::to_string(handles.size()) + ")");
  }
  // Numbers start at 1 and 0 was refused above, so the subtraction cannot wrap.
  EFI_HANDLE h = handles[number - 1];
  s.Printf("Handle %s\n", HandleLabel(s, handles, h).c_str());
  for (const EFI_GUID* g : ProtocolsOn(s, h)) {
    VOID* interface = Interface(s, h, *g);
    s.Printf("  %s  %s\n", GuidName(*g).c_str(), GuidToString(*g).c_str());
    // A protocol can be installed with a null interface, so the pointer is tested before the
    // details are read through it.
    if (SameGuid(*g, EFI_DEVICE_PATH_PROTOCOL_GUID) && interface != nullptr) {
      s.Printf("    %s\n", DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface)).c_str());
    }
    if (SameGuid(*g, EFI_LOADED_IMAGE_PROTOCOL_GUID) && interface != nullptr) {
      auto* li = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(interface);
      s.Printf("    parent %s, code type %u, data type %u\n", HandleLabel(s, handles, li->ParentHandle).c_str(),
               static_cast<unsigned>(li->ImageCodeType), static_cast<unsigned>(li->ImageDataType));
    }
    for (const Opener& o : OpenersOf(s, h, g)) {
      s.Printf("    opened by %s for %s, %s, count %u\n", HandleLabel(s, handles, o.agent).c_str(),
               HandleLabel(s, handles, o.controller).c_str(), OpenAttributes(o.attributes).c_str(), o.count);
    }
  }
}

void Devices(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("devices"));
  std::vector<EFI_HANDLE> handles = s.AllHandles();
  size_t shown = 0;
  for (EFI_HANDLE h : handles) {
    std::string path = DevicePathOf(s, h);
    // A handle with a loaded image is an image rather than a controller, even if it has a device
    // path.
    if (path.empty() || Interface(s, h, EFI_LOADED_IMAGE_PROTOCOL_GUID) != nullptr) continue;
    ++shown;
    s.Printf("%4zu  %s\n", NumberOf(handles, h), path.c_str());
    // Who manages it, and the children it has: from the openers of its protocols.
    std::map<EFI_HANDLE, bool> drivers, children;
    for (const EFI_GUID* g : ProtocolsOn(s, h)) {
      for (const Opener& o : OpenersOf(s, h, g)) {
        // One agent may open several protocols of the same handle; keying the map by handle prints
        // it once. For a driver the agent is the one of interest, while for a child the controller
        // field names the child handle.
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) drivers[o.agent] = true;
        if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) children[o.controller] = true;
      }
    }
    for (auto& [agent, _] : drivers) s.Printf("        driver %s\n", HandleLabel(s, handles, agent).c_str());
    for (auto& [child, _] : children) {
      s.Printf("        child %zu  %s\n", NumberOf(handles, child), DevicePathOf(s, child).c_str());
    }
  }
  if (shown == 0) s.Print("no controller handles\n");
}

// The index is the numeric memory type, so the order of the names must follow the EFI memory
// types: 7 gives Available, 13 PalCode, and 14 or more gives Other.
const char* MemoryTypeName(UINT32 type) {
  static const char* const kNames[] = {"Reserved", "LoaderCode", "LoaderData", "BS_Code", "BS_Data",
                                       "RT_Code", "RT_Data", "Available", "Unusable", "ACPI_Recl",
                                       "ACPI_NVS", "MMIO", "MMIO_Port", "PalCode"};
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Other";
}

void Memmap(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("memmap"));
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  std::vector<uint8_t> buffer;
  EFI_STATUS status = EFI_BUFFER_TOO_SMALL;
  // When the buffer is too small, GetMemoryMap stores the size it needs in size, and the next
  // round adds room for four more descriptors in case the map has grown meanwhile. If it asks for
  // 2000 bytes, the second call offers 2000 plus those four. The attempt count ends the loop
  // should the map keep outgrowing the buffer.
  for (int attempt = 0; attempt < 4 && status == EFI_BUFFER_TOO_SMALL; ++attempt) {
    size += 4 * sizeof(EFI_MEMORY_DESCRIPTOR);
    buffer.assign(size, 0);
    status = s.Bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                                  &descriptorSize, &version);
  }
  if (status != EFI_SUCCESS) return s.Error("memmap", "GetMemoryMap: " + StatusText(status));
  // The firmware sets the stride, which may be larger than the structure known here. A smaller one
  // would make the copy below run past its entry, and zero would keep the walk from advancing.
  if (descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return s.Error("memmap", "descriptors are too small");
  s.Print("Type        Start              End                Pages             Attributes\n");
  std::map<std::string, uint64_t> pagesByType;
  uint64_t total = 0;
  // After success size is the number of bytes the map really takes, not the buffer's size, so the
  // spare room is not walked.
  for (UINTN at = 0; at + descriptorSize <= size; at += descriptorSize) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, buffer.data() + at, sizeof d);
    // The end is inclusive: 16 pages from 0x100000 end at 0x10FFFF.
    uint64_t end = d.PhysicalStart + d.NumberOfPages * 4096 - 1;
    s.Printf("%-10s  %016llX-%016llX  %016llX  %016llX\n", MemoryTypeName(d.Type),
             static_cast<unsigned long long>(d.PhysicalStart), static_cast<unsigned long long>(end),
             static_cast<unsigned long long>(d.NumberOfPages), static_cast<unsigned long long>(d.Attribute));
    // Summing by name puts the types without a name of their own together under Other. A page is
    // 4096 bytes, hence the factor 4 for KiB below.
    pagesByType[MemoryTypeName(d.Type)] += d.NumberOfPages;
    total += d.NumberOfPages;
  }
  for (auto& [type, pages] : pagesByType) {
    s.Printf("  %-10s %8llu pages (%llu KiB)\n", type.c_str(), static_cast<unsigned long long>(pages),
             static_cast<unsigned long long>(pages * 4));
  }
  s.Printf("  %-10s %8llu pages (%llu KiB)\n", "total", static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(total * 4));
}

}  // namespace

// An empty usage string marks a command without arguments; Usage and Help then leave out the space
// after the name.
std::vector<Command> SystemCommands() {
  return {
      {"help", "[command]", "list the commands, or say what one does", Help},
      {"drivers", "", "the images started, their entry status and state", Drivers},
      {"dh", "[handle]", "handles and protocols; one handle's paths and openers", Dh},
      {"devices", "", "controllers: device paths, drivers, children", Devices},
      {"memmap", "", "the memory map and the pages of each type", Memmap},
  };
}

}  // namespace fwp::shell
