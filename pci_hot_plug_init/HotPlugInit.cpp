// The controller list and initialisation: every root controller is ready as soon as it is asked.
#include "HotPlugInit.h"

// Hands out the driver's own table; the caller must not free or change it.
EFI_STATUS EFIAPI HotPlugGetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                        EFI_HPC_LOCATION** HpcList) {
  *HpcCount = ROOT_HPC_COUNT;
  *HpcList = RootHpcTable;
  return EFI_SUCCESS;
}

// The controllers need no bring-up: the optional event is signalled at once, before returning.
EFI_STATUS EFIAPI HotPlugInitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                           UINT64 HpcPciAddress, EFI_EVENT Event, EFI_HPC_STATE* HpcState) {
  if (Event != nullptr) TheBootServices->SignalEvent(Event);
  *HpcState = EFI_HPC_STATE_INITIALIZED;
  return EFI_SUCCESS;
}
