// Framework ACPI support protocol: platform drivers hand ACPI tables to the table registry,
// enumerate them and ask for the root tables to be published.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_ACPI_SUPPORT_PROTOCOL_GUID = {
    0xDBFF9D55, 0x89B7, 0x46DA, {0xBD, 0xDF, 0x67, 0x7D, 0x3D, 0xC0, 0x24, 0x1D}};

// Which root tables a table belongs to: 0x2 the ACPI 1.0 set, 0x4 and 0x8 together the set of
// ACPI 2.0 and later, 0x1 none (registered, enumerated, never listed).
typedef UINT32 EFI_ACPI_TABLE_VERSION;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_NONE = 0x1;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_1_0B = 0x2;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_2_0 = 0x4;
inline constexpr EFI_ACPI_TABLE_VERSION EFI_ACPI_TABLE_VERSION_3_0 = 0x8;

struct EFI_ACPI_SUPPORT_PROTOCOL {
  // The Index-th registered table (from 0, in registration order) as a pool copy the caller
  // frees, with its versions and handle.
  EFI_STATUS(EFIAPI* GetAcpiTable)(EFI_ACPI_SUPPORT_PROTOCOL* This, UINTN Index, VOID** Table,
                                   EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle);
  // *Handle 0: add Table; otherwise remove Version from the table with that handle, and when
  // Table is not null add it in its place under the same handle.
  EFI_STATUS(EFIAPI* SetAcpiTable)(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table, BOOLEAN Checksum,
                                   EFI_ACPI_TABLE_VERSION Version, UINTN* Handle);
  // Refreshes the root tables of Version and installs their RSDP in the configuration table.
  EFI_STATUS(EFIAPI* PublishTables)(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Version);
};
static_assert(sizeof(EFI_ACPI_SUPPORT_PROTOCOL) == 12);
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, SetAcpiTable) == 4);
static_assert(offsetof(EFI_ACPI_SUPPORT_PROTOCOL, PublishTables) == 8);
