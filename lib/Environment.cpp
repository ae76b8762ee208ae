// The per-image environment: the tables handed to the entry point.
#include "lib/DriverSupportLib.h"

// Keeps the table pointers that the library's other functions call through, and searches the
// system table's configuration entries by GUID. LibInitialize must come before ConfigTableLookup,
// which reads TheSystemTable. TheDxeServices is set by LibInitializeWithDxeServices, not by
// LibInitialize.
EFI_SYSTEM_TABLE* TheSystemTable;
EFI_BOOT_SERVICES* TheBootServices;
EFI_RUNTIME_SERVICES* TheRuntimeServices;
EFI_DXE_SERVICES* TheDxeServices;

EFI_STATUS LibInitialize(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  TheSystemTable = systemTable;
  TheBootServices = systemTable->BootServices;
  TheRuntimeServices = systemTable->RuntimeServices;
  return EFI_SUCCESS;
}

void LibInitializeWithDxeServices(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  if (EFI_ERROR(LibInitialize(imageHandle, systemTable))) return;
  VOID* table = nullptr;
  // The status is not needed: the lookup nulls its output before searching, so an absent table
  // leaves TheDxeServices null.
  ConfigTableLookup(&EFI_DXE_SERVICES_TABLE_GUID, &table);
  TheDxeServices = static_cast<EFI_DXE_SERVICES*>(table);
}

EFI_STATUS ConfigTableLookup(const EFI_GUID* guid, VOID** table) {
  *table = nullptr;
  for (UINTN i = 0; i < TheSystemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = TheSystemTable->ConfigurationTable[i];
    if (GuidEqual(&entry.VendorGuid, guid)) {
      *table = entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
