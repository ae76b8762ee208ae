// The FADT, FACS and DSDT: one of each per set, never listed beyond entry 0, kept linked both
// ways whatever their order of arrival: the FADT's FIRMWARE_CTRL and DSDT fields (and in the 2.0
// set X_FIRMWARE_CTRL and X_DSDT) always name the registered FACS and DSDT of its set.
#include "AcpiTableRegistry.h"

namespace {

UINT32 AddressOf(const void* table) { return reinterpret_cast<UINTN>(table); }

void ChecksumFadt(AcpiFadt* fadt) {
  SetTableChecksum(fadt, fadt->Header.Length, EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET);
}

// The FADT's identity becomes the root tables' identity.
void TakeFadtIdentity(AcpiHeader* rootTable, const AcpiHeader* fadt) {
  MemoryCopy(rootTable->OemId, fadt->OemId, sizeof fadt->OemId);
  rootTable->OemTableId = fadt->OemTableId;
  rootTable->OemRevision = fadt->OemRevision;
}

void SetFacsLinks(AcpiFadt* fadt, UINT32 facs, bool extended) {
  fadt->FirmwareCtrl = facs;
  if (extended) fadt->XFirmwareCtrl = facs;
}

void SetDsdtLinks(AcpiFadt* fadt, UINT32 dsdt, bool extended) {
  fadt->Dsdt = dsdt;
  if (extended) fadt->XDsdt = dsdt;
}

// Points a registered FADT's fields for the FACS or DSDT (the kind `signature` names) at
// `address`, 0 to unlink, and keeps its checksum valid. Nothing to do before the FADT comes.
void RelinkFadt(AcpiFadt* fadt, UINT32 signature, UINT32 address, bool extended) {
  if (fadt == nullptr) return;
  if (signature == EFI_ACPI_FACS_SIGNATURE) {
    SetFacsLinks(fadt, address, extended);
  } else {
    SetDsdtLinks(fadt, address, extended);
  }
  ChecksumFadt(fadt);
}

}  // namespace

bool IsSpecialTable(UINT32 signature) {
  return signature == EFI_ACPI_FADT_SIGNATURE || signature == EFI_ACPI_FACS_SIGNATURE ||
         signature == EFI_ACPI_DSDT_SIGNATURE;
}

// Records the copy as its set's table of its kind and patches the links. A kind already held
// by a requested set refuses the whole copy. The FADT's own checksum is the caller's (the
// checksum flag of the add); an FADT patched for a later FACS or DSDT is re-checksummed here.
EFI_STATUS LinkSpecialTable(AcpiTableRegistry* registry, AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions) {
  UINT32 signature = copy->Signature;
  const void* heldV1 = nullptr;
  const void* heldV2 = nullptr;
  if (signature == EFI_ACPI_FADT_SIGNATURE) {
    heldV1 = registry->FadtV1;
    heldV2 = registry->FadtV2;
  } else if (signature == EFI_ACPI_FACS_SIGNATURE) {
    heldV1 = registry->FacsV1;
    heldV2 = registry->FacsV2;
  } else {
    heldV1 = registry->DsdtV1;
    heldV2 = registry->DsdtV2;
  }
  if ((InSetV1(versions) && heldV1 != nullptr) || (InSetV2(versions) && heldV2 != nullptr)) return EFI_ABORTED;

  if (signature == EFI_ACPI_FADT_SIGNATURE) {
    auto* fadt = reinterpret_cast<AcpiFadt*>(copy);
    if (InSetV1(versions)) {
      registry->FadtV1 = fadt;
      SetFacsLinks(fadt, AddressOf(registry->FacsV1), false);
      SetDsdtLinks(fadt, AddressOf(registry->DsdtV1), false);
      MemoryCopy(registry->RsdpV1->OemId, copy->OemId, sizeof copy->OemId);
      TakeFadtIdentity(registry->RsdtV1, copy);
    }
    if (InSetV2(versions)) {
      registry->FadtV2 = fadt;
      SetFacsLinks(fadt, AddressOf(registry->FacsV2), true);
      SetDsdtLinks(fadt, AddressOf(registry->DsdtV2), true);
      MemoryCopy(registry->RsdpV2->OemId, copy->OemId, sizeof copy->OemId);
      TakeFadtIdentity(registry->RsdtV2, copy);
      TakeFadtIdentity(registry->Xsdt, copy);
    }
  } else if (signature == EFI_ACPI_FACS_SIGNATURE) {
    auto* facs = reinterpret_cast<AcpiFacs*>(copy);
    if (InSetV1(versions)) {
      registry->FacsV1 = facs;
      RelinkFadt(registry->FadtV1, signature, AddressOf(facs), false);
    }
    if (InSetV2(versions)) {
      registry->FacsV2 = facs;
      RelinkFadt(registry->FadtV2, signature, AddressOf(facs), true);
    }
  } else {
    if (InSetV1(versions)) {
      registry->DsdtV1 = copy;
      RelinkFadt(registry->FadtV1, signature, AddressOf(copy), false);
    }
    if (InSetV2(versions)) {
      registry->DsdtV2 = copy;
      RelinkFadt(registry->FadtV2, signature, AddressOf(copy), true);
    }
  }
  return EFI_SUCCESS;
}

// Forgets the copy as its set's table for the sets named by the removal call and clears the
// FADT fields that pointed at it. Only links that name this very copy are cleared: removing one
// FACS "for all versions" must not unlink another FACS registered for the other set. A removed
// FADT also leaves entry 0 of its root tables, which would otherwise name freed memory.
void UnlinkSpecialTable(AcpiTableRegistry* registry, const AcpiHeader* copy, EFI_ACPI_TABLE_VERSION versions) {
  UINT32 signature = copy->Signature;
  UINT32 address = AddressOf(copy);
  if (signature == EFI_ACPI_FADT_SIGNATURE) {
    if (InSetV1(versions) && registry->FadtV1 == reinterpret_cast<const AcpiFadt*>(copy)) {
      registry->FadtV1 = nullptr;
      if (RsdtEntry(registry->RsdtV1, 0) == address) SetRsdtEntry(registry->RsdtV1, 0, 0);
    }
    if (InSetV2(versions) && registry->FadtV2 == reinterpret_cast<const AcpiFadt*>(copy)) {
      registry->FadtV2 = nullptr;
      if (RsdtEntry(registry->RsdtV2, 0) == address) SetRsdtEntry(registry->RsdtV2, 0, 0);
      if (XsdtEntry(registry->Xsdt, 0) == address) SetXsdtEntry(registry->Xsdt, 0, 0);
    }
    ChecksumRootTables(registry);
  } else if (signature == EFI_ACPI_FACS_SIGNATURE) {
    if (InSetV1(versions) && registry->FacsV1 == reinterpret_cast<const AcpiFacs*>(copy)) {
      registry->FacsV1 = nullptr;
      RelinkFadt(registry->FadtV1, signature, 0, false);
    }
    if (InSetV2(versions) && registry->FacsV2 == reinterpret_cast<const AcpiFacs*>(copy)) {
      registry->FacsV2 = nullptr;
      RelinkFadt(registry->FadtV2, signature, 0, true);
    }
  } else if (signature == EFI_ACPI_DSDT_SIGNATURE) {
    if (InSetV1(versions) && registry->DsdtV1 == copy) {
      registry->DsdtV1 = nullptr;
      RelinkFadt(registry->FadtV1, signature, 0, false);
    }
    if (InSetV2(versions) && registry->DsdtV2 == copy) {
      registry->DsdtV2 = nullptr;
      RelinkFadt(registry->FadtV2, signature, 0, true);
    }
  }
}

void HeldSpecialTables(const AcpiTableRegistry* registry, UINT32 signature, const AcpiHeader** v1,
                       const AcpiHeader** v2) {
  *v1 = nullptr;
  *v2 = nullptr;
  if (signature == EFI_ACPI_FADT_SIGNATURE) {
    *v1 = reinterpret_cast<const AcpiHeader*>(registry->FadtV1);
    *v2 = reinterpret_cast<const AcpiHeader*>(registry->FadtV2);
  } else if (signature == EFI_ACPI_FACS_SIGNATURE) {
    *v1 = reinterpret_cast<const AcpiHeader*>(registry->FacsV1);
    *v2 = reinterpret_cast<const AcpiHeader*>(registry->FacsV2);
  } else if (signature == EFI_ACPI_DSDT_SIGNATURE) {
    *v1 = registry->DsdtV1;
    *v2 = registry->DsdtV2;
  }
}

// A FADT registered for both sets is one buffer whose 32-bit fields serve both: linking a FACS
// or DSDT for one set writes them, and unlinking for the other set never looks at them. So
// when a copy is freed, every FADT field that names it is cleared, whichever set wrote it.
void ForgetFreedTable(AcpiTableRegistry* registry, const AcpiHeader* copy) {
  UINT32 address = AddressOf(copy);
  AcpiFadt* fadts[2] = {registry->FadtV1, registry->FadtV2 == registry->FadtV1 ? nullptr : registry->FadtV2};
  for (AcpiFadt* fadt : fadts) {
    if (fadt == nullptr) continue;
    // Only the 2.0 set's FADT is long enough for the X_ fields, and only there are they written.
    bool extended = fadt == registry->FadtV2;
    // The FADT is packed, its X_ fields at offsets that are not multiples of 8: they are read and
    // written as members, never through pointers to them.
    bool changed = false;
    if (fadt->FirmwareCtrl == address) {
      fadt->FirmwareCtrl = 0;
      changed = true;
    }
    if (fadt->Dsdt == address) {
      fadt->Dsdt = 0;
      changed = true;
    }
    if (extended && fadt->XFirmwareCtrl == address) {
      fadt->XFirmwareCtrl = 0;
      changed = true;
    }
    if (extended && fadt->XDsdt == address) {
      fadt->XDsdt = 0;
      changed = true;
    }
    if (changed) ChecksumFadt(fadt);
  }
  bool rootChanged = false;
  AcpiHeader* rsdts[2] = {registry->RsdtV1, registry->RsdtV2};
  for (AcpiHeader* rsdt : rsdts) {
    if (RsdtEntry(rsdt, 0) == address) {
      SetRsdtEntry(rsdt, 0, 0);
      rootChanged = true;
    }
  }
  if (XsdtEntry(registry->Xsdt, 0) == address) {
    SetXsdtEntry(registry->Xsdt, 0, 0);
    rootChanged = true;
  }
  if (rootChanged) ChecksumRootTables(registry);
}
