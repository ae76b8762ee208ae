// SouthBridgeInit: configures the south bridge once, at load time, and installs nothing.
#include "SouthBridgeInit.h"

EFI_HANDLE TheImageHandle;
EFI_BOOT_SCRIPT_SAVE_PROTOCOL* TheBootScriptSave;
SOUTH_BRIDGE_POLICY_PROTOCOL* ThePolicy;
UINT8 LpcRevision;
UINT32 RecordScratch;

EFI_STATUS EFIAPI SouthBridgeInitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitializeWithDxeServices(ImageHandle, SystemTable);
  TheImageHandle = ImageHandle;

  VOID* interface = nullptr;
  if (EFI_ERROR(TheBootServices->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &interface))) {
    interface = nullptr;
  }
  TheBootScriptSave = static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(interface);

  interface = nullptr;
  if (EFI_ERROR(TheBootServices->LocateProtocol(&SOUTH_BRIDGE_POLICY_PROTOCOL_GUID, nullptr, &interface))) {
    interface = nullptr;
  }
  ThePolicy = static_cast<SOUTH_BRIDGE_POLICY_PROTOCOL*>(interface);

  // Every step reads the policy: without one there is nothing to configure.
  if (ThePolicy != nullptr) ConfigureSouthBridgeDevices();
  return EFI_SUCCESS;
}

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return SouthBridgeInitEntry(ImageHandle, SystemTable);
}
