// The EBDA mailbox: a 32-bit value that legacy code leaves in the extended BIOS data area,
// returned once to EFI code and then cleared.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EBDA_MAILBOX_PROTOCOL_GUID = {
    0x9E43E128, 0xC74D, 0x42F4, {0x8C, 0x0C, 0x48, 0x11, 0x67, 0x4A, 0x17, 0xB5}};

struct EBDA_MAILBOX_PROTOCOL;

// Stores the mailbox value (0 when the EBDA fields are not valid) and clears the mailbox.
typedef EFI_STATUS(EFIAPI* EBDA_TAKE_MAILBOX_VALUE)(EBDA_MAILBOX_PROTOCOL* This, UINT32* Value);

struct EBDA_MAILBOX_PROTOCOL {
  EBDA_TAKE_MAILBOX_VALUE TakeMailboxValue;
};
static_assert(sizeof(EBDA_MAILBOX_PROTOCOL) == 4);

// ---- the legacy hand-off layout in low memory ----
inline constexpr UINTN BDA_EBDA_SEGMENT_ADDRESS = 0x040E;  // UINT16: the EBDA's segment
inline constexpr UINTN LEGACY_KEY_TABLE_ADDRESS = 0x6000;
inline constexpr UINT32 LEGACY_KEY_TABLE_MAX_ENTRIES = 32;
inline constexpr UINT32 LEGACY_KEY_TABLE_ENTRY_SIZE = 3;
// Entries and the terminator: 99 bytes.
inline constexpr UINT32 LEGACY_KEY_TABLE_MAX_BYTES = (LEGACY_KEY_TABLE_MAX_ENTRIES + 1) * LEGACY_KEY_TABLE_ENTRY_SIZE;
static_assert(LEGACY_KEY_TABLE_MAX_BYTES == 99);

// Offsets of the hand-off fields inside the EBDA.
inline constexpr UINTN EBDA_HANDOFF_MARKER = 0x3B;          // UINT8 'U' when the fields are valid
inline constexpr UINTN EBDA_HANDOFF_TABLE_OFFSET = 0x3C;    // UINT16 far-pointer offset
inline constexpr UINTN EBDA_HANDOFF_TABLE_SEGMENT = 0x3E;   // UINT16 far-pointer segment
inline constexpr UINTN EBDA_HANDOFF_MAILBOX = 0x40;         // UINT32 mailbox value
inline constexpr UINT8 EBDA_HANDOFF_MARKER_VALID = 'U';
