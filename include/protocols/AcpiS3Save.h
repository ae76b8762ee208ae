// Framework ACPI S3 save protocol: the platform asks, late in boot, for the S3 resume context
// to be prepared; the context record it fills is named by the "AcpiGlobalVariable" variable.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_ACPI_S3_SAVE_PROTOCOL_GUID = {
    0x125F2DE1, 0xFB85, 0x440C, {0xA5, 0x4C, 0x4D, 0x99, 0x35, 0x8A, 0x8D, 0x38}};

struct EFI_ACPI_S3_SAVE_PROTOCOL {
  // The size of the block below 1 MB that S3Save needs when the caller provides one.
  EFI_STATUS(EFIAPI* GetLegacyMemorySize)(EFI_ACPI_S3_SAVE_PROTOCOL* This, UINTN* Size);
  // Closes the resume boot script and fills the context record. LegacyMemoryAddress: the
  // caller's block below 1 MB, or null for the driver to obtain one.
  EFI_STATUS(EFIAPI* S3Save)(EFI_ACPI_S3_SAVE_PROTOCOL* This, VOID* LegacyMemoryAddress);
};
static_assert(sizeof(EFI_ACPI_S3_SAVE_PROTOCOL) == 8);
static_assert(offsetof(EFI_ACPI_S3_SAVE_PROTOCOL, S3Save) == 4);
