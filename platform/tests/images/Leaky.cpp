// A test image that leaves a pool block behind, to show the leak check catches it.
#include "lib/DriverSupportLib.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  PoolAllocate(32);
  return EFI_SUCCESS;
}
