// The platform's default-data provider: blocks of default settings selected by an identifier.
// The interface starts with a pointer to its table of operations.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID DEFAULT_DATA_PROVIDER_PROTOCOL_GUID = {
    0x64FBE01A, 0xDBE8, 0x4932, {0x9F, 0x7B, 0x6C, 0x3D, 0xD0, 0xD6, 0x10, 0xE5}};

// Identifier of the SMBIOS policy defaults.
inline constexpr UINT32 DEFAULT_DATA_SMBIOS_POLICY = 4;

struct DEFAULT_DATA_PROVIDER_PROTOCOL;

struct DEFAULT_DATA_PROVIDER_OPERATIONS {
  // The provider's interface revision.
  EFI_STATUS(EFIAPI* GetRevision)(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32* Revision);
  // On success: a non-zero size and a writable block of that size that outlives the call; the
  // provider keeps ownership. EFI_NOT_FOUND for an identifier it does not know.
  EFI_STATUS(EFIAPI* GetDefaultData)(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32 Identifier, UINTN* Size,
                                     VOID** Data);
};
static_assert(sizeof(DEFAULT_DATA_PROVIDER_OPERATIONS) == 8);
static_assert(offsetof(DEFAULT_DATA_PROVIDER_OPERATIONS, GetDefaultData) == 4);

struct DEFAULT_DATA_PROVIDER_PROTOCOL {
  const DEFAULT_DATA_PROVIDER_OPERATIONS* Operations;
};
static_assert(sizeof(DEFAULT_DATA_PROVIDER_PROTOCOL) == 4);
