// AcpiTableManager: collects the platform's ACPI tables, keeps the root tables that list them
// for ACPI 1.0 and for ACPI 2.0 and later, and publishes the RSDPs; produces
// EFI_ACPI_SUPPORT_PROTOCOL.
#include "AcpiTableRegistry.h"

namespace {

EFI_STATUS AcpiTableManagerEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  auto* registry = static_cast<AcpiTableRegistry*>(PoolAllocateZeroed(sizeof(AcpiTableRegistry)));
  if (registry == nullptr) return EFI_OUT_OF_RESOURCES;
  registry->Signature = ACPI_TABLE_REGISTRY_SIGNATURE;
  ListInitialize(&registry->Tables);
  registry->NextHandle = 1;
  registry->Protocol.GetAcpiTable = GetAcpiTable;
  registry->Protocol.SetAcpiTable = SetAcpiTable;
  registry->Protocol.PublishTables = PublishTables;
  if (EFI_ERROR(BuildRootTables(registry))) {
    TheBootServices->FreePool(registry);
    return EFI_LOAD_ERROR;
  }
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(&handle, &EFI_ACPI_SUPPORT_PROTOCOL_GUID,
                                                                EFI_NATIVE_INTERFACE, &registry->Protocol);
  if (EFI_ERROR(status)) {
    // Nobody can reach the root tables without the protocol: give their page back too.
    TheBootServices->FreePages(reinterpret_cast<UINTN>(registry->RsdpV1), 1);
    TheBootServices->FreePool(registry);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return AcpiTableManagerEntry(ImageHandle, SystemTable);
}
