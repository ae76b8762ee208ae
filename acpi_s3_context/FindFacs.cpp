// Finds the FACS the way the resume code will: the first ACPI RSDP in the configuration table,
// its RSDT, the first FADT listed there, and the FADT's FIRMWARE_CTRL. The tables are outside
// data: every read stays within the Length of the table it reads, and null entries are skipped.
#include "AcpiS3Context.h"
#include "protocols/AcpiTableGuid.h"

namespace {

const EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER* FirstRsdp() {
  for (UINTN i = 0; i < TheSystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = TheSystemTable->ConfigurationTable[i];
    if (GuidEqual(&entry.VendorGuid, &EFI_ACPI_20_TABLE_GUID) || GuidEqual(&entry.VendorGuid, &EFI_ACPI_TABLE_GUID)) {
      return static_cast<const EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(entry.VendorTable);
    }
  }
  return nullptr;
}

template <typename T>
const T* TableAt(UINT32 address) {
  return reinterpret_cast<const T*>(static_cast<UINTN>(address));
}

constexpr UINT32 kFirmwareCtrlEnd = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl) + sizeof(UINT32);

}  // namespace

EFI_STATUS FindFacs(UINT32* address) {
  const EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp = FirstRsdp();
  if (rsdp == nullptr || rsdp->RsdtAddress == 0) return EFI_NOT_FOUND;
  const auto* rsdt = TableAt<EFI_ACPI_DESCRIPTION_HEADER>(rsdp->RsdtAddress);
  if (rsdt->Signature != EFI_ACPI_RSDT_SIGNATURE || rsdt->Length <= sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    return EFI_NOT_FOUND;
  }

  const auto* entries = reinterpret_cast<const UINT8*>(rsdt);
  const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE* fadt = nullptr;
  for (UINT32 at = sizeof(EFI_ACPI_DESCRIPTION_HEADER); at + sizeof(UINT32) <= rsdt->Length; at += sizeof(UINT32)) {
    UINT32 entry;
    MemoryCopy(&entry, entries + at, sizeof entry);
    if (entry == 0) continue;
    const auto* table = TableAt<EFI_ACPI_DESCRIPTION_HEADER>(entry);
    if (table->Signature == EFI_ACPI_FADT_SIGNATURE) {
      fadt = TableAt<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(entry);
      break;
    }
  }
  if (fadt == nullptr || fadt->Header.Length < kFirmwareCtrlEnd) return EFI_NOT_FOUND;

  *address = fadt->FirmwareCtrl;
  if (*address == 0) return EFI_NOT_FOUND;
  if (TableAt<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(*address)->Signature != EFI_ACPI_FACS_SIGNATURE) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
