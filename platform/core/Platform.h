// The hosted platform: an EFI 1.10 core (boot, runtime and DXE services, the system table) over
// the machine model. One Platform at a time per process; every test starts a fresh one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "efi/DxeServices.h"
#include "efi/Efi.h"
#include "platform/core/Events.h"
#include "platform/core/Faults.h"
#include "platform/core/Gcd.h"
#include "platform/core/Memory.h"
#include "platform/core/Protocols.h"
#include "platform/core/Variables.h"
#include "platform/machine/Machine.h"

namespace fwp {

// What the core builds (dxeServices) and what the installer of the platform's standard
// providers reads (platform/providers/PlatformProviders.h); the core itself knows no provider.
struct PlatformOptions {
  bool statusCodeProtocol = true;  // install the status-code protocol that records reports
  bool dxeServices = true;         // put the DXE services table in the configuration table
  bool hobList = true;             // build a HOB list and put it in the configuration table
  bool echoConsoles = false;       // copy ConOut / StdErr text to the process's stdout / stderr
};

struct ResetRecord {
  EFI_RESET_TYPE type;
  EFI_STATUS status;
  std::u16string data;
  uint64_t atTime;  // virtual clock
};

class Platform {
 public:
  explicit Platform(PlatformOptions options = {});
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& Current();
  static bool Exists();

  EFI_SYSTEM_TABLE* SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return &bootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtimeServices_; }
  EFI_DXE_SERVICES* DxeServices() { return &dxeServices_; }
  const PlatformOptions& Options() const { return options_; }

  FaultInjector& Faults() { return faults_; }
  MemoryManager& Memory() { return memory_; }
  EventManager& Events() { return events_; }
  ProtocolDatabase& Protocols() { return protocols_; }
  VariableStore& Variables() { return variables_; }
  GcdMemorySpace& Gcd() { return gcd_; }
  Machine& Hardware() { return machine_; }

  // The system table's console output and standard error, as the layer above provides them
  // (null until then). The handles are where each console's protocol is installed.
  void SetConsoles(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut, EFI_HANDLE conOutHandle,
                   EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* stdErr, EFI_HANDLE stdErrHandle);

  // Objects of the layers above that live exactly as long as this platform (the providers the
  // fixture or the board installs), one per type. The core never looks inside them.
  template <typename T>
  T* Attached() const {
    auto it = attached_.find(std::type_index(typeid(T)));
    return it == attached_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <typename T>
  T& Attach(std::unique_ptr<T> object) {
    T& kept = *object;
    attached_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(object));
    return kept;
  }

  // Configuration table, as the boot service manages it.
  EFI_STATUS InstallConfigurationTable(const EFI_GUID* guid, VOID* table);
  VOID* ConfigurationTable(const EFI_GUID& guid) const;

  // A handle of the platform's own, for agents and owners of platform-made things. It exists
  // once something is installed on it.
  EFI_HANDLE PlatformImageHandle() const { return platformImage_; }
  EFI_STATUS InstallOnPlatformImage(const EFI_GUID* protocol, VOID* interface);

  // Runtime services state.
  const std::vector<ResetRecord>& Resets() const { return resets_; }
  bool ResetRequested() const { return !resets_.empty(); }
  void SetTime(const EFI_TIME& time) { baseTime_ = time; }
  EFI_TIME CurrentTime() const;
  UINT32 HighMonotonicCount() const { return highCount_; }
  uint64_t MonotonicCount() const { return monotonic_; }
  bool ExitBootServicesCalled() const { return exitBootServices_; }
  const std::vector<std::pair<UINTN, UINT64>>& WatchdogSettings() const { return watchdog_; }

  // Service implementations reached from the tables' thunks.
  EFI_STATUS GetNextMonotonicCount(UINT64* count);
  EFI_STATUS GetNextHighMonotonicCount(UINT32* count);
  void ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, CHAR16* data);
  EFI_STATUS ExitBootServices(EFI_HANDLE image, UINTN mapKey);
  EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, CHAR16* data);

 private:
  void BuildTables();
  void UpdateTableCrc();

  PlatformOptions options_;
  FaultInjector faults_;
  MemoryManager memory_;
  EventManager events_;
  ProtocolDatabase protocols_;
  VariableStore variables_;
  GcdMemorySpace gcd_;
  Machine machine_;

  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_DXE_SERVICES dxeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> configTable_;
  std::u16string vendor_ = u"fw hosted platform";

  EFI_HANDLE platformImage_ = nullptr;

  EFI_TIME baseTime_{2026, 12, 22, 8, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  UINT32 highCount_ = 0;
  uint64_t monotonic_ = 0;
  std::vector<ResetRecord> resets_;
  std::vector<std::pair<UINTN, UINT64>> watchdog_;
  bool exitBootServices_ = false;
  // Last, so that what the layers above attached goes before the core it uses.
  std::map<std::type_index, std::shared_ptr<void>> attached_;
};

}  // namespace fwp
