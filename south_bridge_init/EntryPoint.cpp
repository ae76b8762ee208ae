// SouthBridgeInit: configures the south bridge once, at load time, and installs nothing.
#include "SouthBridgeInit.h"

EFI_HANDLE TheImageHandle;
EFI_BOOT_SCRIPT_SAVE_PROTOCOL* TheBootScriptSave;
SOUTH_BRIDGE_POLICY_PROTOCOL* ThePolicy;
UINT8 LpcRevision;
UINT32 RecordScratch;

namespace {
// The first interface installed for `guid`; null when there is none.
VOID* LocateOrNull(const EFI_GUID* guid) {
  VOID* interface = nullptr;
  if (EFI_ERROR(TheBootServices->LocateProtocol(guid, nullptr, &interface))) return nullptr;
  return interface;
}
}  // namespace

EFI_STATUS EFIAPI SouthBridgeInitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitializeWithDxeServices(ImageHandle, SystemTable);
  TheImageHandle = ImageHandle;
  TheBootScriptSave = static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(LocateOrNull(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID));
  ThePolicy = static_cast<SOUTH_BRIDGE_POLICY_PROTOCOL*>(LocateOrNull(&SOUTH_BRIDGE_POLICY_PROTOCOL_GUID));

  // Every step reads the policy: without one there is nothing to configure.
  if (ThePolicy != nullptr) ConfigureSouthBridgeDevices();
  return EFI_SUCCESS;
}

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return SouthBridgeInitEntry(ImageHandle, SystemTable);
}
