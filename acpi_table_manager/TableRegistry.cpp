// The registry of tables: private page copies, handles and versions, and the protocol members
// that add, remove, replace and enumerate them.
#include "AcpiTableRegistry.h"

namespace {

UINT32 PagesFor(UINT32 length) { return (length + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE; }

// A FADT added with the checksum flag FALSE keeps the caller's checksum, but linking it wrote
// the registry's FACS and DSDT addresses over the caller's fields. Its checksum byte takes up
// the difference, so that the copy's bytes add up to what the caller's did: a valid checksum
// stays valid, and a FADT whose fields were already right keeps its byte as given.
void KeepCallersChecksum(AcpiHeader* copy, const AcpiHeader* table, UINT32 length) {
  UINT8 change = static_cast<UINT8>(TableByteSum(copy, length) - TableByteSum(table, length));
  copy->Checksum = static_cast<UINT8>(copy->Checksum - change);
}

// What a table must be before anything is allocated or removed for it: a header and a Length
// the copy can follow, and for a FADT room for the links written into it.
bool TableAcceptable(const AcpiHeader* table, EFI_ACPI_TABLE_VERSION versions) {
  UINT32 length = table->Length;
  if (length < sizeof(AcpiHeader) || length > ACPI_TABLE_MAX_LENGTH) return false;
  if (table->Signature == EFI_ACPI_FADT_SIGNATURE) {
    if (InSetV1(versions) && length < ACPI_FADT_V1_LINKED_LENGTH) return false;
    if (InSetV2(versions) && length < ACPI_FADT_V2_LINKED_LENGTH) return false;
  }
  return true;
}

// Whether the copy is listed in a root table beyond entry 0.
bool Listed(const AcpiHeader* rsdt, UINT32 count, const AcpiHeader* copy) {
  for (UINT32 i = 1; i < count; ++i) {
    if (RsdtEntry(rsdt, i) == reinterpret_cast<UINTN>(copy)) return true;
  }
  return false;
}

// Whether a replacement's new table fits in the root tables once the entries that the removal
// of `versions` from the tables named `handle` releases are gone.
bool ReplacementFits(AcpiTableRegistry* registry, const AcpiHeader* table, EFI_ACPI_TABLE_VERSION versions,
                     UINTN handle) {
  if (IsSpecialTable(table->Signature)) return true;
  UINT32 freedV1 = 0;
  UINT32 freedV2 = 0;
  for (ListLink* link = registry->Tables.Next; link != &registry->Tables; link = link->Next) {
    AcpiTableRecord* old = TableRecordFromLink(link);
    if (old->Handle != handle || IsSpecialTable(old->TableCopy->Signature)) continue;
    if (InSetV1(old->Versions & versions) && Listed(registry->RsdtV1, registry->RootCountV1, old->TableCopy)) {
      freedV1 += 1;
    }
    if (InSetV2(old->Versions & versions) && Listed(registry->RsdtV2, registry->RootCountV2, old->TableCopy)) {
      freedV2 += 1;
    }
  }
  return RootEntriesFit(registry, versions, freedV1, freedV2);
}

// Allocates the record and the pages for a copy of the table and copies it; nothing is
// registered yet. Failure: EFI_OUT_OF_RESOURCES with nothing allocated.
EFI_STATUS CopyTable(const AcpiHeader* table, AcpiTableRecord** out) {
  auto* record = static_cast<AcpiTableRecord*>(PoolAllocate(sizeof(AcpiTableRecord)));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 length = table->Length;
  record->PageCount = PagesFor(length);
  record->PageBase = 0xFFFFFFFF;
  EFI_MEMORY_TYPE type = table->Signature == EFI_ACPI_FACS_SIGNATURE ? EfiACPIMemoryNVS : EfiACPIReclaimMemory;
  if (EFI_ERROR(TheBootServices->AllocatePages(AllocateMaxAddress, type, record->PageCount, &record->PageBase))) {
    TheBootServices->FreePool(record);
    return EFI_OUT_OF_RESOURCES;
  }
  record->TableCopy = reinterpret_cast<AcpiHeader*>(static_cast<UINTN>(record->PageBase));
  record->Signature = ACPI_TABLE_RECORD_SIGNATURE;
  TheBootServices->CopyMem(record->TableCopy, table, length);
  *out = record;
  return EFI_SUCCESS;
}

void FreeCopy(AcpiTableRecord* record) {
  TheBootServices->FreePages(record->PageBase, record->PageCount);
  TheBootServices->FreePool(record);
}

// Registers a copy made by CopyTable under `handle`: links or lists it and leaves every
// checksum valid. Only the link of a special table can fail (its kind already held by a
// requested set); the record and copy are then freed and the result is EFI_ABORTED.
EFI_STATUS RegisterCopy(AcpiTableRegistry* registry, AcpiTableRecord* record, const AcpiHeader* table,
                        BOOLEAN checksum, EFI_ACPI_TABLE_VERSION versions, UINT32 handle) {
  UINT32 signature = table->Signature;
  UINT32 length = table->Length;
  bool special = IsSpecialTable(signature);
  record->Handle = handle;
  record->Versions = versions;
  if (special && EFI_ERROR(LinkSpecialTable(registry, record->TableCopy, versions))) {
    FreeCopy(record);
    return EFI_ABORTED;
  }
  if (checksum && signature != EFI_ACPI_FACS_SIGNATURE) {
    SetTableChecksum(record->TableCopy, length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
  } else if (signature == EFI_ACPI_FADT_SIGNATURE) {
    KeepCallersChecksum(record->TableCopy, table, length);
  }
  ListInsertTail(&registry->Tables, &record->Link);
  if (!special) AddRootEntries(registry, record->TableCopy, versions);  // room was checked before
  ChecksumRootTables(registry);
  return EFI_SUCCESS;
}

// Whether some record answers to `handle`.
bool HandleKnown(AcpiTableRegistry* registry, UINTN handle) {
  for (ListLink* link = registry->Tables.Next; link != &registry->Tables; link = link->Next) {
    if (TableRecordFromLink(link)->Handle == handle) return true;
  }
  return false;
}

// Whether a special table for `versions` would link once the removal of `versions` from the
// tables named `handle` is done: each set it asks for must hold no table of its kind, or one
// that the removal takes away.
bool ReplacementLinks(AcpiTableRegistry* registry, const AcpiHeader* table, EFI_ACPI_TABLE_VERSION versions,
                      UINTN handle) {
  if (!IsSpecialTable(table->Signature)) return true;
  const AcpiHeader* held[2];
  HeldSpecialTables(registry, table->Signature, &held[0], &held[1]);
  bool asked[2] = {InSetV1(versions), InSetV2(versions)};
  for (int set = 0; set < 2; ++set) {
    if (!asked[set] || held[set] == nullptr) continue;
    bool removed = false;
    for (ListLink* link = registry->Tables.Next; link != &registry->Tables; link = link->Next) {
      AcpiTableRecord* record = TableRecordFromLink(link);
      if (record->TableCopy == held[set] && record->Handle == handle) removed = true;
    }
    if (!removed) return false;
  }
  return true;
}

}  // namespace

// Copies the table into pages of its own, gives it the next handle, links or lists it, and
// leaves every checksum valid. The caller has checked the table (TableAcceptable).
EFI_STATUS AddAcpiTable(AcpiTableRegistry* registry, const AcpiHeader* table, BOOLEAN checksum,
                        EFI_ACPI_TABLE_VERSION versions, UINTN* handle) {
  if (!IsSpecialTable(table->Signature) && !RootEntriesFit(registry, versions, 0, 0)) return EFI_OUT_OF_RESOURCES;
  AcpiTableRecord* record = nullptr;
  EFI_STATUS status = CopyTable(table, &record);
  if (EFI_ERROR(status)) return status;
  UINT32 number = registry->NextHandle;
  registry->NextHandle += 1;
  *handle = number;
  return RegisterCopy(registry, record, table, checksum, versions, number);
}

// Takes the versions named from the record: out of the root tables of those sets, unlinked if
// special, and freed when it holds no version any more.
void DropTableVersions(AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, AcpiTableRecord* record) {
  AcpiHeader* copy = record->TableCopy;
  bool special = IsSpecialTable(copy->Signature);
  EFI_ACPI_TABLE_VERSION common = record->Versions & versions;
  if ((common & EFI_ACPI_TABLE_VERSION_NONE) != 0) record->Versions &= ~EFI_ACPI_TABLE_VERSION_NONE;
  if (InSetV1(common)) {
    record->Versions &= ~ACPI_SET_V1;
    if (!special) RemoveRootEntry(&registry->RootCountV1, registry->RsdtV1, nullptr, copy);
  }
  if (InSetV2(common)) {
    record->Versions &= ~(common & ACPI_SET_V2);
    if (!special) RemoveRootEntry(&registry->RootCountV2, registry->RsdtV2, registry->Xsdt, copy);
  }
  if (special) UnlinkSpecialTable(registry, copy, versions);
  if (record->Versions == 0) {
    // A FADT shared by both sets may still name this copy through the other set's link.
    if (special) ForgetFreedTable(registry, copy);
    ListRemove(&record->Link);
    FreeCopy(record);
  }
}

// A replacement for only some of a table's versions leaves the old record (with the versions it
// kept) and the new one under the same handle. The handle names both: the versions are dropped
// from every record that answers to it, so that a later removal or replacement reaches the
// record that holds them and not only the older one.
EFI_STATUS RemoveTableByHandle(AcpiTableRegistry* registry, EFI_ACPI_TABLE_VERSION versions, UINTN handle) {
  bool found = false;
  ListLink* link = registry->Tables.Next;
  while (link != &registry->Tables) {
    ListLink* next = link->Next;  // the record may be freed
    AcpiTableRecord* record = TableRecordFromLink(link);
    if (record->Handle == handle) {
      found = true;
      DropTableVersions(registry, versions, record);
    }
    link = next;
  }
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Adds (handle 0), removes (no table) or replaces (both) a table. A table that cannot be taken
// as it is (a Length that cannot be a table, a FADT too short for its links, no room left in a
// root table, a special kind another table holds) is refused before anything changes, and a
// replacement makes its copy before it removes anything: a refused or failed replacement
// leaves the old table registered, listed and linked as it was.
EFI_STATUS EFIAPI SetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, VOID* Table, BOOLEAN Checksum,
                               EFI_ACPI_TABLE_VERSION Version, UINTN* Handle) {
  AcpiTableRegistry* registry = RegistryFromProtocol(This);
  auto* table = static_cast<const AcpiHeader*>(Table);
  EFI_STATUS status;
  if (*Handle == 0) {
    if (table == nullptr) return EFI_INVALID_PARAMETER;
    if (!TableAcceptable(table, Version)) return EFI_ABORTED;
    status = AddAcpiTable(registry, table, Checksum, Version, Handle);
  } else if (table == nullptr) {
    status = RemoveTableByHandle(registry, Version, *Handle);
  } else {
    UINTN handle = *Handle;
    if (!HandleKnown(registry, handle) || !TableAcceptable(table, Version) ||
        !ReplacementFits(registry, table, Version, handle) || !ReplacementLinks(registry, table, Version, handle)) {
      return EFI_ABORTED;
    }
    AcpiTableRecord* record = nullptr;
    status = CopyTable(table, &record);
    if (!EFI_ERROR(status)) {
      RemoveTableByHandle(registry, Version, handle);  // the handle is known: it finds a record
      status = RegisterCopy(registry, record, table, Checksum, Version, static_cast<UINT32>(handle));
    }
  }
  return EFI_ERROR(status) ? EFI_ABORTED : EFI_SUCCESS;
}

// A pool copy of the Index-th table for the caller to keep and free; the registered copy is
// never handed out. A copy that cannot be allocated gives EFI_OUT_OF_RESOURCES and a null Table.
EFI_STATUS EFIAPI GetAcpiTable(EFI_ACPI_SUPPORT_PROTOCOL* This, UINTN Index, VOID** Table,
                               EFI_ACPI_TABLE_VERSION* Version, UINTN* Handle) {
  AcpiTableRegistry* registry = RegistryFromProtocol(This);
  ListLink* link = registry->Tables.Next;
  for (UINTN i = 0; i < Index && link != &registry->Tables; ++i) link = link->Next;
  if (link == &registry->Tables) return EFI_NOT_FOUND;
  AcpiTableRecord* record = TableRecordFromLink(link);
  *Handle = record->Handle;
  *Version = record->Versions;
  *Table = PoolAllocateCopy(record->TableCopy->Length, record->TableCopy);
  return *Table == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
