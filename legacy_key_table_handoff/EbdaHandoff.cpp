// The hand-off fields in the extended BIOS data area. The EBDA is found through the segment
// word the BIOS data area keeps at 0x040E; a zero segment means there is none. The word is
// outside data: an EBDA lies in conventional memory, below 0xA0000, and a segment that would put
// the hand-off fields at or above that is never used for an access.
#include "KeyTableHandoff.h"

namespace {

constexpr UINTN kConventionalMemoryTop = 0xA0000;
// The hand-off fields end with the mailbox.
constexpr UINTN kHandoffFieldsEnd = EBDA_HANDOFF_MAILBOX + sizeof(UINT32);

}  // namespace

EFI_STATUS FindEbda(UINTN* base) {
  UINTN ebda = static_cast<UINTN>(MmioRead16(BDA_EBDA_SEGMENT_ADDRESS)) << 4;
  if (ebda + kHandoffFieldsEnd > kConventionalMemoryTop) return EFI_VOLUME_CORRUPTED;
  *base = ebda;
  return EFI_SUCCESS;
}

void PublishHandoffPointer(UINTN ebda, UINTN table) {
  if (ebda == 0) return;
  MmioWrite32(ebda + EBDA_HANDOFF_MAILBOX, 0);
  MmioWrite8(ebda + EBDA_HANDOFF_MARKER, EBDA_HANDOFF_MARKER_VALID);
  MmioWrite16(ebda + EBDA_HANDOFF_TABLE_SEGMENT, static_cast<UINT16>(table >> 4));
  MmioWrite16(ebda + EBDA_HANDOFF_TABLE_OFFSET, static_cast<UINT16>(table & 0xF));
}

// Returns the value legacy code left in the mailbox once, clearing it; 0 when the EBDA is gone
// or named outside conventional memory, or when its marker says the fields are no longer ours
// (nothing is written then).
EFI_STATUS EFIAPI TakeMailboxValue(EBDA_MAILBOX_PROTOCOL* This, UINT32* Value) {
  UINTN ebda = 0;
  if (EFI_ERROR(FindEbda(&ebda)) || ebda == 0 || MmioRead8(ebda + EBDA_HANDOFF_MARKER) != EBDA_HANDOFF_MARKER_VALID) {
    *Value = 0;
    return EFI_SUCCESS;
  }
  *Value = MmioRead32(ebda + EBDA_HANDOFF_MAILBOX);
  MmioWrite32(ebda + EBDA_HANDOFF_MAILBOX, 0);
  return EFI_SUCCESS;
}
