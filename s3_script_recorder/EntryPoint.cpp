// S3ScriptRecorder: installs the boot script save protocol; other drivers record into it the
// hardware accesses that resume from S3 must repeat.
#include "BootScriptRecorder.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  auto* instance = static_cast<BootScriptInstance*>(PoolAllocateZeroed(sizeof(BootScriptInstance)));
  if (instance == nullptr) return EFI_OUT_OF_RESOURCES;
  instance->Signature = BOOT_SCRIPT_INSTANCE_SIGNATURE;
  instance->Protocol.Write = BootScriptWrite;
  instance->Protocol.CloseTable = BootScriptCloseTable;
  ListInitialize(&instance->TableList);
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(
      &instance->Handle, &EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &instance->Protocol);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(instance);
    return status;
  }
  return EFI_SUCCESS;
}
