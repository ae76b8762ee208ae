// AcpiS3Context: prepares the S3 resume context (the closed boot script, the FACS, a work area,
// a block below 1 MB, the memory size) in the record named by "AcpiGlobalVariable"; produces
// EFI_ACPI_S3_SAVE_PROTOCOL.
#include "AcpiS3Context.h"

LegacyBiosWait TheLegacyBiosWait;

EFI_STATUS ReadContextRecordAddress(AcpiS3ContextRecord** record) {
  UINT32 address = 0;
  UINTN size = sizeof address;
  UINT32 attributes = 0;
  EFI_STATUS status = TheRuntimeServices->GetVariable(ACPI_GLOBAL_VARIABLE_NAME, &ACPI_GLOBAL_VARIABLE_GUID,
                                                      &attributes, &size, &address);
  if (EFI_ERROR(status)) return status;
  *record = reinterpret_cast<AcpiS3ContextRecord*>(static_cast<UINTN>(address));
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS AcpiS3ContextEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  TheLegacyBiosWait.LegacyNotifyPending = FALSE;
  TheLegacyBiosWait.LegacyNotifyEvent = nullptr;
  TheLegacyBiosWait.LegacyNotifyRegistration = nullptr;

  // Without the record there is nowhere to put the context: the driver does not start.
  AcpiS3ContextRecord* record = nullptr;
  EFI_STATUS status = ReadContextRecordAddress(&record);
  if (EFI_ERROR(status)) return status;

  auto* instance = static_cast<AcpiS3SaveInstance*>(PoolAllocateZeroed(sizeof(AcpiS3SaveInstance)));
  if (instance == nullptr) return EFI_OUT_OF_RESOURCES;
  instance->Signature = ACPI_S3_SAVE_INSTANCE_SIGNATURE;
  instance->Protocol.GetLegacyMemorySize = GetLegacyMemorySize;
  instance->Protocol.S3Save = S3Save;
  status = TheBootServices->InstallProtocolInterface(&instance->Handle, &EFI_ACPI_S3_SAVE_PROTOCOL_GUID,
                                                     EFI_NATIVE_INTERFACE, &instance->Protocol);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(instance);
    return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return AcpiS3ContextEntry(ImageHandle, SystemTable);
}
