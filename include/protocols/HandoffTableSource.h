// The platform's source of the legacy key table: entries of 4 bytes (code, unused, flags, unused).
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID HANDOFF_TABLE_SOURCE_PROTOCOL_GUID = {
    0x13F40F6E, 0x50C1, 0x4B73, {0xB1, 0xE2, 0x6E, 0x72, 0xD2, 0x1C, 0xB0, 0x4A}};

inline constexpr UINT32 HANDOFF_TABLE_SOURCE_REVISION = 0x00010000;

struct HANDOFF_TABLE_SOURCE_PROTOCOL;

// Table receives the address of the source table (owned by the source), Size its length in bytes.
typedef EFI_STATUS(EFIAPI* HANDOFF_GET_TABLE)(HANDOFF_TABLE_SOURCE_PROTOCOL* This, VOID** Table, UINTN* Size);

struct HANDOFF_TABLE_SOURCE_PROTOCOL {
  UINT32 Revision;
  HANDOFF_GET_TABLE GetHandoffTable;
};
static_assert(sizeof(HANDOFF_TABLE_SOURCE_PROTOCOL) == 8);
static_assert(offsetof(HANDOFF_TABLE_SOURCE_PROTOCOL, GetHandoffTable) == 4);

// One source entry.
struct HANDOFF_SOURCE_ENTRY {
  UINT8 Code;
  UINT8 Unused1;
  UINT8 Flags;  // bits 0-2 are passed on
  UINT8 Unused3;
};
static_assert(sizeof(HANDOFF_SOURCE_ENTRY) == 4);
static_assert(offsetof(HANDOFF_SOURCE_ENTRY, Flags) == 2);
