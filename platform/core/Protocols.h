// Handles and the protocol database: installation, lookup, notification, OpenProtocol agents and
// attributes, and the driver-model connection of controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/core/Events.h"
#include "platform/core/Memory.h"
#include "protocols/DriverModel.h"

namespace fwp {

struct OpenRecord {
  EFI_HANDLE agent;
  EFI_HANDLE controller;
  UINT32 attributes;
  UINT32 openCount;
};

struct ProtocolEntry {
  EFI_GUID guid;
  VOID* interface;
  std::vector<OpenRecord> opens;
  std::string installedBy;
};

struct HandleRecord {
  static constexpr uint32_t kMagic = 0x484e444c;  // "HNDL"
  uint32_t magic = kMagic;
  uint64_t serial = 0;  // 1, 2, ... in order of creation: the handle's number in reports
  std::vector<std::unique_ptr<ProtocolEntry>> protocols;
};

// One installation seen by the database, for boot reports.
struct InstallEvent {
  std::string image;
  EFI_HANDLE handle;
  EFI_GUID guid;
  VOID* interface;
  bool installed;  // false: uninstalled
  uint64_t handleNumber = 0;  // the handle's serial, kept after the handle is gone
};

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

class ProtocolDatabase {
 public:
  ProtocolDatabase(MemoryManager& memory, EventManager& events);
  ~ProtocolDatabase();

  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, const std::vector<std::pair<const EFI_GUID*, VOID*>>& pairs);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* oldInterface, VOID* newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, VOID* interface);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, const std::vector<std::pair<const EFI_GUID*, VOID*>>& pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, VOID** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface);
  // The interface LocateProtocol finds for `protocol`, as a T; null when there is none.
  template <typename T>
  T* Locate(const EFI_GUID& protocol) {
    VOID* interface = nullptr;
    LocateProtocol(&protocol, nullptr, &interface);
    return static_cast<T*>(interface);
  }
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath, EFI_HANDLE* device);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages, EFI_DEVICE_PATH_PROTOCOL* remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);

  // Forget notify registrations that use a closed event.
  void ForgetEvent(EFI_EVENT event);

  // Inspection for tests and reports.
  HandleRecord* Lookup(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;
  // The handle's serial (1 for the first handle made), a number that is the same in every run of
  // the same boot, unlike the handle's address; 0 for a value that is not a live handle.
  uint64_t HandleNumber(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  const std::vector<InstallEvent>& InstallLog() const { return installLog_; }
  // Drops the log's entries after the first `keep` (a fuzz target that restarts an image for every
  // input keeps the log from growing without end).
  void TrimInstallLog(size_t keep) {
    if (installLog_.size() > keep) installLog_.erase(installLog_.begin() + static_cast<std::ptrdiff_t>(keep), installLog_.end());
  }

  // Name of what is running now (an image's name during its entry point and driver binding
  // calls), recorded as the installer and as the owner of allocations.
  void PushRunning(const std::string& name) { running_.push_back(name); }
  void PopRunning() { running_.pop_back(); }
  std::string Running() const { return running_.empty() ? "platform" : running_.back(); }
  // Maps a driver's image handle to its name, for attributing driver-binding calls.
  void SetImageNamer(std::function<std::string(EFI_HANDLE)> namer) { imageNamer_ = std::move(namer); }

 private:
  struct NotifyRegistration {
    EFI_GUID guid;
    EFI_EVENT event;
    std::vector<std::pair<EFI_HANDLE, ProtocolEntry*>> fresh;  // installed since the last locate
  };

  ProtocolEntry* Find(HandleRecord* h, const EFI_GUID& guid) const;
  EFI_STATUS RemoveEntry(HandleRecord* h, ProtocolEntry* entry);
  EFI_STATUS DisconnectUsers(EFI_HANDLE handle, ProtocolEntry* entry);
  void NotifyInstalled(EFI_HANDLE handle, ProtocolEntry* entry);
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key, EFI_STATUS* status);
  void DeleteHandleIfEmpty(HandleRecord* h);
  std::vector<std::pair<EFI_HANDLE, EFI_DRIVER_BINDING_PROTOCOL*>> DriverBindings() const;

  MemoryManager& memory_;
  EventManager& events_;
  std::vector<std::unique_ptr<HandleRecord>> handles_;
  std::vector<std::unique_ptr<NotifyRegistration>> registrations_;
  std::vector<InstallEvent> installLog_;
  std::vector<std::string> running_;
  uint64_t handleSerial_ = 0;
  std::function<std::string(EFI_HANDLE)> imageNamer_;
};

}  // namespace fwp
