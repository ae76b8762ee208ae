/*
 * Provides a legacy BIOS protocol whose interface sits inside a packed record that other code
 * reads at fixed offsets. Callers reach FarCall86 through the interface; it logs the call and, for
 * the one known entry point and function, lets GetTableAddress hand out a block of low memory.
 * That succeeds only while the region object reports the shadow RAM unlocked, so a caller has to
 * unlock it first. Blocks come from two areas whose next-free addresses only move up, and none is
 * given back.
 */
#include "platform/providers/acpi/LegacyBiosStandIn.h"

#include <cstring>

#include "platform/core/Platform.h"
#include "platform/providers/acpi/LegacyRegionStandIn.h"

namespace fwp {

namespace {

// The Compatibility16 table as the implementation keeps a copy of it, as far as the record's
// readers go.
#pragma pack(push, 1)
struct Compatibility16TableHead {
  UINT32 Signature;  // "$EFI"
  UINT8 TableChecksum;
  UINT8 TableLength;
  UINT8 EfiMajorRevision;
  UINT8 EfiMinorRevision;
  UINT8 TableMajorRevision;
  UINT8 TableMinorRevision;
  UINT16 Reserved;
  UINT16 Compatibility16CallSegment;
  UINT16 Compatibility16CallOffset;
  UINT16 PnPInstallationCheckSegment;
  UINT16 PnPInstallationCheckOffset;
};
#pragma pack(pop)
// Readers take the call segment and offset from these places, so fields may not be added or
// resized before them.
static_assert(offsetof(Compatibility16TableHead, Compatibility16CallSegment) == 12);
static_assert(offsetof(Compatibility16TableHead, Compatibility16CallOffset) == 14);

constexpr UINT32 kImplementationSignature = 0x7469626C;  // "lbit"

// Status values of the Compatibility16 code in AX: the low bits of the EFI status, bit 15 for
// an error.
constexpr UINT16 kLegacyStatusSuccess = 0x0000;
// For example EFI_UNSUPPORTED, 0x80000003 in 32-bit form, becomes 0x8003.
constexpr UINT16 kLegacyStatusUnsupported = 0x8003;
constexpr UINT16 kLegacyStatusWriteProtected = 0x8008;
constexpr UINT16 kLegacyStatusOutOfResources = 0x8009;

}  // namespace

#pragma pack(push, 1)
// Packed, with 4-byte pointers assumed by the offsets beside the fields. Reserved is sized to
// bring Table to 0x79 (0x40 + 0x39), which puts the call segment at 0x85 and the call offset at
// 0x87; the assertions below stop the build if a field shifts.
struct LegacyBiosStandIn::Implementation {
  UINT32 Signature;                          // 0x00
  LegacyBiosStandIn* Owner;                  // 0x04
  EFI_LEGACY_BIOS_PROTOCOL LegacyBios;       // 0x08
  EFI_HANDLE Handle;                         // 0x38
  EFI_LEGACY_REGION_PROTOCOL* LegacyRegion;  // 0x3C
  UINT8 Reserved[0x39];                      // 0x40: BBS and E820 bookkeeping of a full implementation
  Compatibility16TableHead Table;            // 0x79
  UINT8 Tail[0x40];
};
#pragma pack(pop)
static_assert(offsetof(LegacyBiosStandIn::Implementation, LegacyBios) == LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET);
static_assert(offsetof(LegacyBiosStandIn::Implementation, LegacyRegion) == LEGACY_BIOS_PRIVATE_LEGACY_REGION_OFFSET);
static_assert(offsetof(LegacyBiosStandIn::Implementation, Table) +
                  offsetof(Compatibility16TableHead, Compatibility16CallSegment) ==
              LEGACY_BIOS_PRIVATE_CALL_SEGMENT_OFFSET);
static_assert(offsetof(LegacyBiosStandIn::Implementation, Table) +
                  offsetof(Compatibility16TableHead, Compatibility16CallOffset) ==
              LEGACY_BIOS_PRIVATE_CALL_OFFSET_OFFSET);

// The record starts zeroed and is filled completely enough here for its readers before Install
// makes the interface known; only Handle has to wait.
LegacyBiosStandIn::LegacyBiosStandIn(Platform& platform, LegacyRegionStandIn& region)
    : platform_(platform), region_(region), record_(new Implementation{}) {
  record_->Signature = kImplementationSignature;
  record_->Owner = this;
  record_->LegacyBios.Int86 = Int86;
  record_->LegacyBios.FarCall86 = FarCall86;
  record_->LegacyRegion = region.Protocol();
  record_->Table.Signature = 0x49464524;  // "$EFI"
  record_->Table.TableLength = sizeof(Compatibility16TableHead);
  record_->Table.EfiMajorRevision = 1;
  record_->Table.EfiMinorRevision = 10;
  record_->Table.TableMajorRevision = 0;
  record_->Table.TableMinorRevision = 98;
  record_->Table.Compatibility16CallSegment = kCallSegment;
  record_->Table.Compatibility16CallOffset = kCallOffset;
}

// The interface is part of the record, so pointers from Protocol() end with this object.
LegacyBiosStandIn::~LegacyBiosStandIn() { delete record_; }

EFI_LEGACY_BIOS_PROTOCOL* LegacyBiosStandIn::Protocol() { return &record_->LegacyBios; }

EFI_STATUS LegacyBiosStandIn::Install() {
  // Notifications may run inside this call and read the region pointer and call entry, which the
  // constructor has already set. Handle is stored only after it returns.
  EFI_STATUS status = platform_.Protocols().Install(&handle_, &EFI_LEGACY_BIOS_PROTOCOL_GUID, &record_->LegacyBios);
  record_->Handle = handle_;
  return status;
}

LegacyBiosStandIn* LegacyBiosStandIn::From(EFI_LEGACY_BIOS_PROTOCOL* This) {
  // Steps back from the interface to the start of its record, which is valid only for an interface
  // that lies inside an Implementation.
  auto* bytes = reinterpret_cast<UINT8*>(This) - LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET;
  return reinterpret_cast<Implementation*>(bytes)->Owner;
}

// No software interrupt is carried out: each call reports unsupported in AX, sets carry and
// returns TRUE, which means failure here.
BOOLEAN EFIAPI LegacyBiosStandIn::Int86(EFI_LEGACY_BIOS_PROTOCOL*, UINT8, EFI_IA32_REGISTER_SET* Regs) {
  Regs->X.AX = kLegacyStatusUnsupported;
  Regs->X.Flags |= EFI_FLAGS_CARRY;
  return TRUE;
}

BOOLEAN EFIAPI LegacyBiosStandIn::FarCall86(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                                            EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize) {
  LegacyBiosStandIn* self = From(This);
  FarCallRecord call{};
  call.segment = Segment;
  call.offset = Offset;
  // Registers and lock state are captured before the call is handled, since GetTableAddress
  // overwrites AX, BX and DS with its result.
  call.in = *Regs;
  call.regionOpen = self->region_.Unlocked(LEGACY_BIOS_REGION_BASE, LEGACY_BIOS_REGION_LENGTH);
  call.stackGiven = Stack != nullptr || StackSize != 0;

  bool ok = false;
  if (Segment == kCallSegment && Offset == kCallOffset) {
    if (Regs->X.AX == Legacy16GetTableAddress) {
      ok = self->GetTableAddress(Regs);
    } else {
      // The entry point is right but the function is not, so AX carries a status; for a wrong
      // address AX is left alone and only carry tells of the failure.
      Regs->X.AX = kLegacyStatusUnsupported;
    }
  }
  // Anything but the Compatibility16 entry point is not code this stand-in knows: it fails
  // with the registers as they were.
  if (ok) {
    Regs->X.Flags &= static_cast<UINT16>(~EFI_FLAGS_CARRY);
  } else {
    Regs->X.Flags |= EFI_FLAGS_CARRY;
  }
  call.out = *Regs;
  call.failed = ok ? FALSE : TRUE;
  // Failed calls are logged too, so FarCalls() shows every attempt in order.
  self->farCalls_.push_back(call);
  return call.failed;
}

bool LegacyBiosStandIn::GetTableAddress(EFI_IA32_REGISTER_SET* regs) {
  UINT32 size = regs->X.CX;
  UINT16 alignmentBits = regs->X.DX;
  // Keeps the lowest set bit of DX as the alignment: 0x30 gives 0x10. Zero means no demand and
  // becomes 1, as the rounding below needs a power of two.
  UINT32 alignment = alignmentBits == 0 ? 1 : (alignmentBits & (~alignmentBits + 1));
  bool wantF = regs->X.BX == LEGACY16_REGION_ANY || (regs->X.BX & LEGACY16_REGION_F0000) != 0;
  bool wantE = regs->X.BX == LEGACY16_REGION_ANY || (regs->X.BX & LEGACY16_REGION_E0000) != 0;

  // The Compatibility16 code clears the block it hands out: the shadow RAM must be writable.
  if (!region_.Unlocked(LEGACY_BIOS_REGION_BASE, LEGACY_BIOS_REGION_LENGTH)) {
    regs->X.AX = kLegacyStatusWriteProtected;
    return false;
  }
  auto take = [&](UINT32& next, UINT32 base) -> bool {
    // Rounds up to the alignment. After a 0x24-byte block at 0xF6000 the next free address is
    // 0xF6024, and a request aligned to 0x10 starts at 0xF6030.
    UINT32 start = (next + alignment - 1) & ~(alignment - 1);
    // Returning before next is changed means a request that does not fit uses up nothing, and a
    // smaller one can still succeed. A size of zero is refused in both areas and ends as out of
    // resources.
    if (size == 0 || start + size > base + kBlockAreaSize) return false;
    next = start + size;
    std::memset(platform_.Hardware().LowMemory() + start, 0, size);
    blocks_.push_back({start, size});
    // DS takes the 64 KB segment and BX the rest: 0xF6030 gives F000:6030, and 0xE8000 gives
    // E000:8000.
    regs->X.DS = static_cast<UINT16>((start >> 4) & 0xF000);
    regs->X.BX = static_cast<UINT16>(start - (static_cast<UINT32>(regs->X.DS) << 4));
    regs->X.AX = kLegacyStatusSuccess;
    return true;
  };
  // The F area is tried first; the E area serves requests that allow it when F is full or cannot
  // meet the alignment. Aligning 0xF6000 to 0x4000, for instance, gives 0xF8000, the end of the F
  // area.
  if (wantF && take(nextF_, kFBlockBase)) return true;
  if (wantE && take(nextE_, kEBlockBase)) return true;
  regs->X.AX = kLegacyStatusOutOfResources;
  return false;
}

}  // namespace fwp
