// The platform's legacy BIOS: EFI_LEGACY_BIOS_PROTOCOL inside an implementation record laid out
// as this platform's legacy BIOS keeps it (the legacy region protocol pointer and a copy of the
// Compatibility16 table, whose call entry point other firmware reads from the record), and a
// FarCall86 that plays the Compatibility16 code's Legacy16GetTableAddress: a block handed out
// of the 0xE0000-0xFFFFF region of the machine's low memory, returned in DS:BX.
#pragma once

#include <vector>

#include "protocols/LegacyBios.h"
#include "protocols/LegacyRegion.h"

namespace fwp {

class Platform;
class LegacyRegionStandIn;

struct FarCallRecord {
  UINT16 segment;
  UINT16 offset;
  EFI_IA32_REGISTER_SET in;
  EFI_IA32_REGISTER_SET out;
  bool regionOpen;  // 0xE0000-0xFFFFF was unlocked during the call
  bool stackGiven;
  BOOLEAN failed;   // what FarCall86 returned (TRUE: carry set)
};

struct LegacyBlock {
  UINT32 address;
  UINT32 size;
};

class LegacyBiosStandIn {
 public:
  static constexpr UINT16 kCallSegment = 0xF000;
  static constexpr UINT16 kCallOffset = 0x8A3C;
  // Where the Compatibility16 code hands out table blocks, per region.
  static constexpr UINT32 kFBlockBase = 0xF6000;
  static constexpr UINT32 kEBlockBase = 0xE8000;
  static constexpr UINT32 kBlockAreaSize = 0x2000;

  LegacyBiosStandIn(Platform& platform, LegacyRegionStandIn& region);
  ~LegacyBiosStandIn();
  LegacyBiosStandIn(const LegacyBiosStandIn&) = delete;
  LegacyBiosStandIn& operator=(const LegacyBiosStandIn&) = delete;

  // Installs EFI_LEGACY_BIOS_PROTOCOL on a new handle (protocol notifications run from here).
  EFI_STATUS Install();
  EFI_LEGACY_BIOS_PROTOCOL* Protocol();

  const std::vector<FarCallRecord>& FarCalls() const { return farCalls_; }
  const std::vector<LegacyBlock>& Blocks() const { return blocks_; }

 // The implementation record around the interface (its layout: LegacyBiosStandIn.cpp).
  struct Implementation;

 private:
  static LegacyBiosStandIn* From(EFI_LEGACY_BIOS_PROTOCOL* This);
  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt, EFI_IA32_REGISTER_SET* Regs);
  static BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                                  EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize);
  // Legacy16GetTableAddress; false when no block can be given.
  bool GetTableAddress(EFI_IA32_REGISTER_SET* regs);

  Platform& platform_;
  LegacyRegionStandIn& region_;
  Implementation* record_;
  EFI_HANDLE handle_ = nullptr;
  UINT32 nextF_ = kFBlockBase;
  UINT32 nextE_ = kEBlockBase;
  std::vector<FarCallRecord> farCalls_;
  std::vector<LegacyBlock> blocks_;
};

}  // namespace fwp
