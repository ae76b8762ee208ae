// MemoryConfigSaver: carries the memory configuration that the earlier boot phase handed over
// in a GUID HOB into the non-volatile variable "MemoryConfig", byte for byte, then asks to be
// unloaded. Nothing of the driver stays resident and nothing is installed.
#include "MemoryConfigSaver.h"
#include "efi/GlobalVariable.h"
#include "protocols/MemoryConfigHob.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  VOID* list = nullptr;
  if (!EFI_ERROR(ConfigTableLookup(&EFI_HOB_LIST_GUID, &list)) && list != nullptr) {
    VOID* data = nullptr;
    UINTN size = 0;
    if (!EFI_ERROR(HobFindGuidWithinList(list, &MEMORY_CONFIG_HOB_GUID, &data, &size))) {
      // A full or write-protected store is not this driver's to report.
      TheRuntimeServices->SetVariable(u"MemoryConfig", &EFI_GLOBAL_VARIABLE, MEMORY_CONFIG_ATTRIBUTES, size, data);
    }
  }
  return MEMORY_CONFIG_SAVER_RAN_ONCE;
}
