// Pool allocation through the boot services; a null pointer is the only failure signal.
#include "lib/DriverSupportLib.h"

VOID* PoolAllocate(UINTN size) {
  VOID* buffer = nullptr;
  TheBootServices->AllocatePool(EfiBootServicesData, size, &buffer);
  return buffer;
}

VOID* PoolAllocateZeroed(UINTN size) {
  VOID* buffer = PoolAllocate(size);
  if (buffer != nullptr) TheBootServices->SetMem(buffer, size, 0);
  return buffer;
}

VOID* PoolAllocateCopy(UINTN size, const VOID* source) {
  VOID* buffer = PoolAllocate(size);
  if (buffer != nullptr) TheBootServices->CopyMem(buffer, source, size);
  return buffer;
}
