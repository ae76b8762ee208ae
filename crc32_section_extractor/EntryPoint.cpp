// Crc32SectionExtractor: installs the extraction protocol for CRC32 GUID-defined sections on a
// new handle. The interface record stays allocated for the rest of boot.
#include "Crc32SectionExtractor.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  constexpr UINTN size = sizeof(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL);
  auto* protocol = static_cast<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL*>(PoolAllocate(size));
  if (protocol == nullptr) return EFI_OUT_OF_RESOURCES;
  protocol->ExtractSection = Crc32ExtractSection;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(
      &handle, &EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, protocol);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(protocol);
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}
