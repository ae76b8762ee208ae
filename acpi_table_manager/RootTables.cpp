// The root tables: both RSDPs, both RSDTs and the XSDT in one page below 4 GB, their entry
// arrays, their checksums, and publication of the RSDPs in the configuration table.
#include "AcpiTableRegistry.h"
#include "protocols/AcpiTableGuid.h"

namespace {

// Layout of the root-table page.
constexpr UINTN kRsdpV1Offset = 0;
constexpr UINTN kRsdpV2Offset = 20;
constexpr UINTN kRsdtV1Offset = 56;
constexpr UINTN kRsdtV2Offset = 172;
constexpr UINTN kXsdtOffset = 288;
constexpr UINTN kZeroedLength = 600;
static_assert(kRsdpV2Offset == kRsdpV1Offset + sizeof(AcpiRsdpV1));
static_assert(kRsdtV1Offset == kRsdpV2Offset + sizeof(AcpiRsdpV2));
static_assert(kRsdtV2Offset == kRsdtV1Offset + sizeof(AcpiHeader) + ACPI_ROOT_ENTRY_LIMIT * sizeof(UINT32));
static_assert(kXsdtOffset == kRsdtV2Offset + sizeof(AcpiHeader) + ACPI_ROOT_ENTRY_LIMIT * sizeof(UINT32));
static_assert(kXsdtOffset + sizeof(AcpiHeader) + ACPI_ROOT_ENTRY_LIMIT * sizeof(UINT64) <= kZeroedLength);

// This system's identity in the root tables until a FADT brings the platform's.
constexpr UINT8 kOemId[6] = {'K', 'O', 'R', 'V', 'A', ' '};
constexpr UINT8 kOemTableId[8] = {'V', 'E', 'S', 'K', 'A', ' ', ' ', ' '};
constexpr UINT32 kOemRevision = 2;
constexpr UINT32 kCreatorId = 0x20202020;  // four spaces
constexpr UINT32 kCreatorRevision = 0x01000013;
constexpr UINT8 kRootTableRevision = 1;
constexpr UINT8 kRsdpV2Revision = 2;

UINT8* EntryAddress(const AcpiHeader* table, UINT32 index, UINTN entrySize) {
  return reinterpret_cast<UINT8*>(const_cast<AcpiHeader*>(table)) + sizeof(AcpiHeader) + index * entrySize;
}

void InitRootTable(AcpiHeader* table, UINT32 signature, UINT32 length) {
  table->Signature = signature;
  table->Length = length;
  table->Revision = kRootTableRevision;
  MemoryCopy(table->OemId, kOemId, sizeof kOemId);
  MemoryCopy(&table->OemTableId, kOemTableId, sizeof kOemTableId);
  table->OemRevision = kOemRevision;
  table->CreatorId = kCreatorId;
  table->CreatorRevision = kCreatorRevision;
}

}  // namespace

UINT32 RsdtEntry(const AcpiHeader* rsdt, UINT32 index) {
  UINT32 value;
  MemoryCopy(&value, EntryAddress(rsdt, index, sizeof(UINT32)), sizeof value);
  return value;
}

void SetRsdtEntry(AcpiHeader* rsdt, UINT32 index, UINT32 address) {
  MemoryCopy(EntryAddress(rsdt, index, sizeof(UINT32)), &address, sizeof address);
}

UINT64 XsdtEntry(const AcpiHeader* xsdt, UINT32 index) {
  UINT64 value;
  MemoryCopy(&value, EntryAddress(xsdt, index, sizeof(UINT64)), sizeof value);
  return value;
}

void SetXsdtEntry(AcpiHeader* xsdt, UINT32 index, UINT64 address) {
  MemoryCopy(EntryAddress(xsdt, index, sizeof(UINT64)), &address, sizeof address);
}

// Called once by the entry point. The page is never freed: the OS reads it.
EFI_STATUS BuildRootTables(AcpiTableRegistry* registry) {
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  EFI_STATUS status = TheBootServices->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, 1, &page);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto* base = reinterpret_cast<UINT8*>(static_cast<UINTN>(page));
  TheBootServices->SetMem(base, kZeroedLength, 0);

  registry->RsdpV1 = reinterpret_cast<AcpiRsdpV1*>(base + kRsdpV1Offset);
  registry->RsdpV2 = reinterpret_cast<AcpiRsdpV2*>(base + kRsdpV2Offset);
  registry->RsdtV1 = reinterpret_cast<AcpiHeader*>(base + kRsdtV1Offset);
  registry->RsdtV2 = reinterpret_cast<AcpiHeader*>(base + kRsdtV2Offset);
  registry->Xsdt = reinterpret_cast<AcpiHeader*>(base + kXsdtOffset);

  AcpiRsdpV1* rsdpV1 = registry->RsdpV1;
  rsdpV1->Signature = EFI_ACPI_RSDP_SIGNATURE;
  MemoryCopy(rsdpV1->OemId, kOemId, sizeof kOemId);
  rsdpV1->Revision = 0;
  rsdpV1->RsdtAddress = reinterpret_cast<UINTN>(registry->RsdtV1);

  AcpiRsdpV2* rsdpV2 = registry->RsdpV2;
  rsdpV2->Signature = EFI_ACPI_RSDP_SIGNATURE;
  MemoryCopy(rsdpV2->OemId, kOemId, sizeof kOemId);
  rsdpV2->Revision = kRsdpV2Revision;
  rsdpV2->RsdtAddress = reinterpret_cast<UINTN>(registry->RsdtV2);
  rsdpV2->Length = sizeof(AcpiRsdpV2);
  rsdpV2->XsdtAddress = reinterpret_cast<UINTN>(registry->Xsdt);

  // Entry 0 of each is reserved for the FADT and starts out 0.
  InitRootTable(registry->RsdtV1, EFI_ACPI_RSDT_SIGNATURE, sizeof(AcpiHeader) + sizeof(UINT32));
  InitRootTable(registry->RsdtV2, EFI_ACPI_RSDT_SIGNATURE, sizeof(AcpiHeader) + sizeof(UINT32));
  InitRootTable(registry->Xsdt, EFI_ACPI_XSDT_SIGNATURE, sizeof(AcpiHeader) + sizeof(UINT64));
  registry->RootCountV1 = 1;
  registry->RootCountV2 = 1;
  ChecksumRootTables(registry);
  return EFI_SUCCESS;
}

UINT8 TableByteSum(const VOID* buffer, UINTN length) {
  const auto* bytes = static_cast<const UINT8*>(buffer);
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
  return sum;
}

void SetTableChecksum(VOID* buffer, UINTN length, UINTN checksumOffset) {
  auto* bytes = static_cast<UINT8*>(buffer);
  bytes[checksumOffset] = 0;
  bytes[checksumOffset] = static_cast<UINT8>(0x100 - TableByteSum(buffer, length));
}

void ChecksumRootTables(AcpiTableRegistry* registry) {
  SetTableChecksum(registry->RsdpV1, EFI_ACPI_RSDP_CHECKSUM_LENGTH, EFI_ACPI_RSDP_CHECKSUM_OFFSET);
  SetTableChecksum(registry->RsdpV2, EFI_ACPI_RSDP_CHECKSUM_LENGTH, EFI_ACPI_RSDP_CHECKSUM_OFFSET);
  SetTableChecksum(registry->RsdpV2, sizeof(AcpiRsdpV2), EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET);
  SetTableChecksum(registry->RsdtV1, registry->RsdtV1->Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
  SetTableChecksum(registry->RsdtV2, registry->RsdtV2->Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
  SetTableChecksum(registry->Xsdt, registry->Xsdt->Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
}

bool RootEntriesFit(const AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, UINT32 freedV1,
                    UINT32 freedV2) {
  if (InSetV1(versions) && registry->RootCountV1 - freedV1 >= ACPI_ROOT_ENTRY_LIMIT) return false;
  if (InSetV2(versions) && registry->RootCountV2 - freedV2 >= ACPI_ROOT_ENTRY_LIMIT) return false;
  return true;
}

// Appends the copy to the root tables of its sets. A set that is full would have its table
// overrun the page's room: AddAcpiTable checks the room before it allocates anything.
void AddRootEntries(AcpiTableRegistry* registry, AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions) {
  UINT32 address = reinterpret_cast<UINTN>(copy);
  if (InSetV1(versions)) {
    SetRsdtEntry(registry->RsdtV1, registry->RootCountV1, address);
    registry->RsdtV1->Length += sizeof(UINT32);
    registry->RootCountV1 += 1;
  }
  if (InSetV2(versions)) {
    SetRsdtEntry(registry->RsdtV2, registry->RootCountV2, address);
    registry->RsdtV2->Length += sizeof(UINT32);
    SetXsdtEntry(registry->Xsdt, registry->RootCountV2, address);
    registry->Xsdt->Length += sizeof(UINT64);
    registry->RootCountV2 += 1;
  }
}

// Removes the first entry naming the copy (in the RSDT and, for the 2.0 set, at the same
// position in the XSDT) and closes the gap.
void RemoveRootEntry(UINT32* count, AcpiHeader* rsdt, AcpiHeader* xsdt, const AcpiHeader* copy) {
  UINT32 address = reinterpret_cast<UINTN>(copy);
  UINT32 found = *count;
  for (UINT32 i = 0; i < *count; ++i) {
    if (RsdtEntry(rsdt, i) == address && (xsdt == nullptr || XsdtEntry(xsdt, i) == address)) {
      found = i;
      break;
    }
  }
  if (found == *count) return;

  for (UINT32 i = found; i + 1 < *count; ++i) {
    SetRsdtEntry(rsdt, i, RsdtEntry(rsdt, i + 1));
    if (xsdt != nullptr) SetXsdtEntry(xsdt, i, XsdtEntry(xsdt, i + 1));
  }
  SetRsdtEntry(rsdt, *count - 1, 0);
  rsdt->Length -= sizeof(UINT32);
  SetTableChecksum(rsdt, rsdt->Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
  if (xsdt != nullptr) {
    SetXsdtEntry(xsdt, *count - 1, 0);
    xsdt->Length -= sizeof(UINT64);
    SetTableChecksum(xsdt, xsdt->Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
  }
  *count -= 1;
}

// Points entry 0 of the sets in Version at their FADT, refreshes every checksum and installs
// each set's RSDP in the configuration table the first time. The RSDPs never move, so later
// changes are seen through the RSDPs already published.
EFI_STATUS EFIAPI PublishTables(EFI_ACPI_SUPPORT_PROTOCOL* This, EFI_ACPI_TABLE_VERSION Version) {
  AcpiTableRegistry* registry = RegistryFromProtocol(This);
  if (InSetV1(Version)) SetRsdtEntry(registry->RsdtV1, 0, reinterpret_cast<UINTN>(registry->FadtV1));
  if (InSetV2(Version)) {
    SetRsdtEntry(registry->RsdtV2, 0, reinterpret_cast<UINTN>(registry->FadtV2));
    SetXsdtEntry(registry->Xsdt, 0, reinterpret_cast<UINTN>(registry->FadtV2));
  }
  ChecksumRootTables(registry);

  if (InSetV1(Version) && !registry->PublishedV1) {
    if (EFI_ERROR(TheBootServices->InstallConfigurationTable(&EFI_ACPI_TABLE_GUID, registry->RsdpV1))) {
      return EFI_ABORTED;
    }
    registry->PublishedV1 = TRUE;
  }
  if (InSetV2(Version) && !registry->PublishedV2) {
    if (EFI_ERROR(TheBootServices->InstallConfigurationTable(&EFI_ACPI_20_TABLE_GUID, registry->RsdpV2))) {
      return EFI_ABORTED;
    }
    registry->PublishedV2 = TRUE;
  }
  return EFI_SUCCESS;
}
