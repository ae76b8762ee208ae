// The platform's source of the legacy key table: hands out a table of 4-byte entries it owns.
// Tests can make it fail (optionally leaving outputs behind, as a careless source might) or
// return no table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocols/HandoffTableSource.h"

namespace fwp {

class Platform;

class PlatformHandoffTableSource {
 public:
  PlatformHandoffTableSource();
  PlatformHandoffTableSource(const PlatformHandoffTableSource&) = delete;
  PlatformHandoffTableSource& operator=(const PlatformHandoffTableSource&) = delete;

  // The table handed out; its bytes stay at one address until the next SetTable.
  void SetTable(const std::vector<uint8_t>& bytes) { table_ = bytes; }
  const std::vector<uint8_t>& Table() const { return table_; }

  struct Behaviour {
    EFI_STATUS status = EFI_SUCCESS;
    bool nullTable = false;                 // hand back a null table pointer
    std::optional<UINTN> reportedSize;      // the size written instead of the table's own
  };
  void SetBehaviour(const Behaviour& b) { behaviour_ = b; }

  EFI_STATUS Install(Platform& platform);
  HANDOFF_TABLE_SOURCE_PROTOCOL* Protocol() { return &interface_.protocol; }
  size_t Calls() const { return calls_; }

 private:
  static EFI_STATUS EFIAPI GetHandoffTable(HANDOFF_TABLE_SOURCE_PROTOCOL* This, VOID** Table, UINTN* Size);

  struct Interface {
    HANDOFF_TABLE_SOURCE_PROTOCOL protocol;
    PlatformHandoffTableSource* self;
  };
  Interface interface_{};
  std::vector<uint8_t> table_;
  Behaviour behaviour_;
  size_t calls_ = 0;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace fwp
