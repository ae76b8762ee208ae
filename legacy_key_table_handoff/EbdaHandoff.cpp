// The hand-off fields in the extended BIOS data area. The EBDA is found through the segment
// word the BIOS data area keeps at 0x040E; a zero segment means there is none.
#include "KeyTableHandoff.h"

namespace {

// Physical base of the EBDA, 0 when the BIOS data area names none.
UINTN EbdaBase() { return static_cast<UINTN>(MmioRead16(BDA_EBDA_SEGMENT_ADDRESS)) << 4; }

}  // namespace

void PublishHandoffPointer(UINTN table) {
  UINTN ebda = EbdaBase();
  if (ebda == 0) return;
  MmioWrite32(ebda + EBDA_HANDOFF_MAILBOX, 0);
  MmioWrite8(ebda + EBDA_HANDOFF_MARKER, EBDA_HANDOFF_MARKER_VALID);
  MmioWrite16(ebda + EBDA_HANDOFF_TABLE_SEGMENT, static_cast<UINT16>(table >> 4));
  MmioWrite16(ebda + EBDA_HANDOFF_TABLE_OFFSET, static_cast<UINT16>(table & 0xF));
}

// Returns the value legacy code left in the mailbox once, clearing it; 0 when the EBDA is gone
// or its marker says the fields are no longer ours (nothing is written then).
EFI_STATUS EFIAPI TakeMailboxValue(EBDA_MAILBOX_PROTOCOL* This, UINT32* Value) {
  UINTN ebda = EbdaBase();
  if (ebda == 0 || MmioRead8(ebda + EBDA_HANDOFF_MARKER) != EBDA_HANDOFF_MARKER_VALID) {
    *Value = 0;
    return EFI_SUCCESS;
  }
  *Value = MmioRead32(ebda + EBDA_HANDOFF_MAILBOX);
  MmioWrite32(ebda + EBDA_HANDOFF_MAILBOX, 0);
  return EFI_SUCCESS;
}
