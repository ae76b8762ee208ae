// Framework legacy region protocol: opens and closes the shadow RAM of 0xC0000-0xFFFFF for
// writing.
#pragma once

#include "efi/Tables.h"

// Gives callers a table of four 4-byte function pointers, each taking a range as Start and Length;
// a writer unlocks the range first and locks it again afterwards.
inline constexpr EFI_GUID EFI_LEGACY_REGION_PROTOCOL_GUID = {
    0x0FC9013A, 0x0568, 0x4BA9, {0x9B, 0x7E, 0xC9, 0xC3, 0x90, 0xA6, 0x60, 0x9B}};

struct EFI_LEGACY_REGION_PROTOCOL {
  EFI_STATUS(EFIAPI* Decode)(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, BOOLEAN* On);
  // Granularity is an output: hardware may switch whole blocks, so more than the requested range
  // can change.
  EFI_STATUS(EFIAPI* Lock)(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, UINT32* Granularity);
  EFI_STATUS(EFIAPI* BootLock)(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                               UINT32* Granularity);
  EFI_STATUS(EFIAPI* UnLock)(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, UINT32* Granularity);
};
static_assert(sizeof(EFI_LEGACY_REGION_PROTOCOL) == 16);
static_assert(offsetof(EFI_LEGACY_REGION_PROTOCOL, Lock) == 4);
static_assert(offsetof(EFI_LEGACY_REGION_PROTOCOL, UnLock) == 12);
