// LegacyKeyTableHandoff: the key table for 16-bit legacy code at physical 0x6000, the far
// pointer to it in the EBDA, and the mailbox that legacy code fills for EFI code to read.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/EbdaMailbox.h"
#include "protocols/HandoffTableSource.h"

inline constexpr UINT32 HANDOFF_CONTEXT_SIGNATURE = 0x666B744D;  // "Mtkf"

// Private record, allocated at entry and never freed.
struct HandoffContext {
  UINT32 Signature;
  HANDOFF_TABLE_SOURCE_PROTOCOL* Source;
  EBDA_MAILBOX_PROTOCOL Mailbox;
};
static_assert(sizeof(HandoffContext) == 12);
static_assert(offsetof(HandoffContext, Mailbox) == 8);

// Source bytes looked at: at most 32 whole entries of 4 bytes.
inline constexpr UINTN HANDOFF_SOURCE_MAX_BYTES = LEGACY_KEY_TABLE_MAX_ENTRIES * sizeof(HANDOFF_SOURCE_ENTRY);
static_assert(HANDOFF_SOURCE_MAX_BYTES == 128);
inline constexpr UINT8 HANDOFF_FLAGS_MASK = 0x07;

// Writes the compact table {code, flags & 7, 0}... and the zero terminator at `destination`
// (physical, through the hardware layer). `source` may be null only when `size` is 0.
void ConvertHandoffTable(const UINT8* source, UINTN destination, UINTN size);
// The EBDA's physical base from the BIOS data area (0: none). EFI_VOLUME_CORRUPTED when the
// segment word would put the hand-off fields at or above 0xA0000, where no EBDA can be.
EFI_STATUS FindEbda(UINTN* base);
// Publishes the far pointer to `table` in the EBDA at `ebda` (from FindEbda) and clears the
// mailbox; no-op without an EBDA.
void PublishHandoffPointer(UINTN ebda, UINTN table);

EFI_STATUS EFIAPI TakeMailboxValue(EBDA_MAILBOX_PROTOCOL* This, UINT32* Value);
