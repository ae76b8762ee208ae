/*
 * Finds the memory-map descriptor that covers an address by reading a fresh copy of the map into
 * pool, walking it to the first match and freeing the copy before returning.
 */
#include "MemoryMap.h"

namespace target {

UINT32 MemoryTypeAt(EFI_BOOT_SERVICES* bs, UINT64 address, UINT64* pages) {
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  // With a size of 0 this call only reports the space the map needs and the descriptor size.
  bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  // Room for the descriptors the pool allocation itself may add.
  size += 8 * descriptorSize;
  VOID* map = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, size, &map))) return EfiMaxMemoryType;
  UINT32 type = EfiMaxMemoryType;
  if (!EFI_ERROR(bs->GetMemoryMap(&size, static_cast<EFI_MEMORY_DESCRIPTOR*>(map), &key, &descriptorSize, &version)) &&
      descriptorSize != 0) {
    // Steps by the reported descriptorSize, which may be larger than
    // sizeof(EFI_MEMORY_DESCRIPTOR).
    for (UINTN at = 0; at + descriptorSize <= size; at += descriptorSize) {
      auto* d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(static_cast<UINT8*>(map) + at);
      if (address >= d->PhysicalStart && address < d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE) {
        type = d->Type;
        if (pages != nullptr) *pages = d->NumberOfPages;
        break;
      }
    }
  }
  bs->FreePool(map);
  return type;
}

}  // namespace target
