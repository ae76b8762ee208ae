// A test image that does its work at entry and asks to be unloaded, as run-once drivers do.
#include "lib/DriverSupportLib.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  static const EFI_GUID vendor = {0x7E57, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  UINT8 value = 1;
  TheRuntimeServices->SetVariable(u"RanOnce", &vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &value);
  return 0xC0000001u;
}
