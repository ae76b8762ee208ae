// A recording wrapper over the installed EFI_BOOT_SCRIPT_SAVE_PROTOCOL. The platform reinstalls
// the protocol with the wrapper in the recorder's place, so every later caller's Write and
// CloseTable pass through it: each call goes on to the recorder unchanged, and the wrapper keeps
// what was asked (encoded in the script table format), who asked and what the recorder answered.
// The tables still open are then known as their callers built them, without reading the
// recorder's own records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Platform.h"
#include "protocols/BootScriptSave.h"

namespace fwp {

class BootScriptTap {
 public:
  struct Call {
    uint16_t table = 0;
    bool close = false;           // CloseTable; otherwise Write
    uint16_t opCode = 0;          // Write
    std::vector<uint8_t> entry{};  // Write: the entry as the table format holds it (when it succeeded)
    EFI_PHYSICAL_ADDRESS image = 0;  // CloseTable: the closed image (when it succeeded)
    EFI_STATUS status = EFI_SUCCESS;
    std::string caller{};         // the image running when the call was made
  };
  struct OpenTable {
    uint16_t name = 0;
    std::vector<std::vector<uint8_t>> entries{};  // in write order
    uint32_t totalLength = 0;                   // of the entries; a closed image adds its frame
  };

  // Wraps the protocol installed on the platform, once; null when none is installed yet.
  static BootScriptTap* Install(Platform& platform);
  // The platform's tap, or null when none was installed.
  static BootScriptTap* Of(Platform& platform);

  BootScriptTap(Platform& platform, EFI_HANDLE handle, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* inner);
  BootScriptTap(const BootScriptTap&) = delete;
  BootScriptTap& operator=(const BootScriptTap&) = delete;

  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::vector<Call>& Calls() const { return calls_; }
  // The tables written since their last successful close, in the order of their first write.
  std::vector<OpenTable> OpenTables() const;
  // The entries successfully written to `table` by calls [from, Calls().size()).
  std::vector<std::vector<uint8_t>> EntriesSince(size_t from, uint16_t table) const;

 private:
  struct Record {
    EFI_BOOT_SCRIPT_SAVE_PROTOCOL protocol;  // first: This is the record
    BootScriptTap* self;
  };
  static EFI_STATUS EFIAPI Write(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...);
  static EFI_STATUS EFIAPI CloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName,
                                      EFI_PHYSICAL_ADDRESS* Address);

  Platform& platform_;
  Record record_;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* inner_;
  std::vector<Call> calls_;
};

}  // namespace fwp
