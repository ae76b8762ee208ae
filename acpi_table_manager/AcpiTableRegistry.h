// Private records of the ACPI table registry: one instance holding the root tables and the
// special-table links, one record per registered table. Every table is kept as a private copy
// in ACPI memory pages of its own; all patches are made to the copies.
#pragma once

#include "acpi/AcpiTables.h"
#include "lib/DriverSupportLib.h"
#include "protocols/AcpiSupport.h"

inline constexpr UINT32 ACPI_TABLE_REGISTRY_SIGNATURE = AcpiSignature("SSAE");
inline constexpr UINT32 ACPI_TABLE_RECORD_SIGNATURE = AcpiSignature("EATL");

typedef EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER AcpiRsdpV1;
typedef EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER AcpiRsdpV2;
typedef EFI_ACPI_DESCRIPTION_HEADER AcpiHeader;
typedef EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE AcpiFadt;
typedef EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE AcpiFacs;

struct AcpiTableRegistry {
  UINT32 Signature;
  // The root tables, all in one page (see RootTables.cpp), and the one registered copy of each
  // special table per set: V1 is the ACPI 1.0 set, V2 the set of ACPI 2.0 and later.
  AcpiRsdpV1* RsdpV1;
  AcpiRsdpV2* RsdpV2;
  AcpiHeader* RsdtV1;
  AcpiHeader* RsdtV2;
  AcpiHeader* Xsdt;
  AcpiFadt* FadtV1;
  AcpiFadt* FadtV2;
  AcpiFacs* FacsV1;
  AcpiFacs* FacsV2;
  AcpiHeader* DsdtV1;
  AcpiHeader* DsdtV2;
  ListLink Tables;      // AcpiTableRecord.Link, in registration order
  UINT32 RootCountV1;   // entries in use in RsdtV1, entry 0 (the FADT's) included
  UINT32 RootCountV2;   // the same for RsdtV2 and the Xsdt, which list the same tables
  UINT32 NextHandle;    // the handle of the next new table; never 0
  BOOLEAN PublishedV1;  // the RSDP of the set is in the configuration table
  BOOLEAN PublishedV2;
  EFI_ACPI_SUPPORT_PROTOCOL Protocol;
};

struct AcpiTableRecord {
  UINT32 Signature;
  ListLink Link;
  EFI_ACPI_TABLE_VERSION Versions;  // the version bits the table still holds
  AcpiHeader* TableCopy;
  UINT64 PageBase;
  UINT32 PageCount;
  UINT32 Handle;
};

// Version bits and the two root-table sets.
inline constexpr EFI_ACPI_TABLE_VERSION ACPI_SET_V1 = EFI_ACPI_TABLE_VERSION_1_0B;
inline constexpr EFI_ACPI_TABLE_VERSION ACPI_SET_V2 = EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;
constexpr bool InSetV1(EFI_ACPI_TABLE_VERSION v) { return (v & ACPI_SET_V1) != 0; }
constexpr bool InSetV2(EFI_ACPI_TABLE_VERSION v) { return (v & ACPI_SET_V2) != 0; }

// Each RSDT has room for entry 0 and 19 further tables.
inline constexpr UINT32 ACPI_ROOT_ENTRY_LIMIT = 20;
// Tables longer than this are refused: no platform table comes near it, and page counts and
// copies stay far from overflow.
inline constexpr UINT32 ACPI_TABLE_MAX_LENGTH = 0x01000000;
// The FADT fields the registry writes: FIRMWARE_CTRL and DSDT in every FADT, X_FIRMWARE_CTRL
// and X_DSDT in the 2.0 set's; a FADT must reach past them.
inline constexpr UINT32 ACPI_FADT_V1_LINKED_LENGTH = offsetof(AcpiFadt, Dsdt) + sizeof(UINT32);
inline constexpr UINT32 ACPI_FADT_V2_LINKED_LENGTH = offsetof(AcpiFadt, XDsdt) + sizeof(UINT64);
static_assert(ACPI_FADT_V1_LINKED_LENGTH == 44 && ACPI_FADT_V2_LINKED_LENGTH == 148);

inline AcpiTableRegistry* RegistryFromProtocol(EFI_ACPI_SUPPORT_PROTOCOL* protocol) {
  return RecordFromField<AcpiTableRegistry>(protocol, offsetof(AcpiTableRegistry, Protocol));
}
inline AcpiTableRecord* TableRecordFromLink(ListLink* link) {
  return RecordFromField<AcpiTableRecord>(link, offsetof(AcpiTableRecord, Link));
}

// FADT, FACS and DSDT: linked through the FADT, never listed beyond entry 0.
bool IsSpecialTable(UINT32 signature);

// ---- root tables and links (RootTables.cpp, SpecialTables.cpp) ----
EFI_STATUS BuildRootTables(AcpiTableRegistry* registry);
// The 8-bit sum of the `length` bytes of `buffer`.
UINT8 TableByteSum(const VOID* buffer, UINTN length);
// Makes the `length` bytes of `buffer` add up to 0 through the byte at `checksumOffset`.
void SetTableChecksum(VOID* buffer, UINTN length, UINTN checksumOffset);
void ChecksumRootTables(AcpiTableRegistry* registry);
// Entry `index` of an RSDT (32-bit) or XSDT (64-bit); the XSDT's entries are not 8-byte aligned.
UINT32 RsdtEntry(const AcpiHeader* rsdt, UINT32 index);
void SetRsdtEntry(AcpiHeader* rsdt, UINT32 index, UINT32 address);
UINT64 XsdtEntry(const AcpiHeader* xsdt, UINT32 index);
void SetXsdtEntry(AcpiHeader* xsdt, UINT32 index, UINT64 address);
// True when a further table for `versions` fits in every root table it would be listed in;
// `freed` entries of a set are about to be released by a replacement.
bool RootEntriesFit(const AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, UINT32 freedV1,
                    UINT32 freedV2);
// The caller has checked that the copy fits (RootEntriesFit).
void AddRootEntries(AcpiTableRegistry* registry, AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions);
// `xsdt` may be null (the 1.0 set). A copy not listed there is left alone.
void RemoveRootEntry(UINT32* count, AcpiHeader* rsdt, AcpiHeader* xsdt, const AcpiHeader* copy);
EFI_STATUS LinkSpecialTable(AcpiTableRegistry* registry, AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions);
void UnlinkSpecialTable(AcpiTableRegistry* registry, const AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions);
// The copies of the kind `signature` names that the 1.0 and the 2.0 set hold (null for none).
void HeldSpecialTables(const AcpiTableRegistry* registry, UINT32 signature, const AcpiHeader** v1,
                       const AcpiHeader** v2);
// Clears every FADT field of either set, and every root entry 0, that still names a copy about
// to be freed.
void ForgetFreedTable(AcpiTableRegistry* registry, const AcpiHeader* copy);

// ---- the registry (TableRegistry.cpp) ----
EFI_STATUS AddAcpiTable(AcpiTableRegistry* registry, const AcpiHeader* table, BOOLEAN checksum,
                        EFI_ACPI_TABLE_VERSION versions, UINTN* handle);
void DropTableVersions(AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, AcpiTableRecord* record);
EFI_STATUS RemoveTableByHandle(AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, UINTN handle);

EFI_STATUS EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, UINTN Index, VOID** Table,
                               EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle);
EFI_STATUS EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table, BOOLEAN Checksum,
                               EFI_ACPI_TABLE_VERSION Version, UINTN* Handle);
EFI_STATUS EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Version);
