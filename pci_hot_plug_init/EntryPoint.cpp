// PciHotPlugInit: installs the hot-plug init protocol that the PCI bus driver asks for the root
// hot-plug controllers and the resources to keep free behind them.
#include "HotPlugInit.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  auto* context = static_cast<HotPlugInitContext*>(PoolAllocateZeroed(sizeof(HotPlugInitContext)));
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;
  context->Signature = HOT_PLUG_INIT_SIGNATURE;
  context->HotPlugInit.GetRootHpcList = HotPlugGetRootHpcList;
  context->HotPlugInit.InitializeRootHpc = HotPlugInitializeRootHpc;
  context->HotPlugInit.GetResourcePadding = HotPlugGetResourcePadding;
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(
      &context->Handle, &EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &context->HotPlugInit);
  // A failed installation leaves nothing for anyone to call: report it and give the record back.
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(context);
    return status;
  }
  return EFI_SUCCESS;
}
