// The request check shared by the memory and port operations.
#include "CpuIo.h"

EFI_STATUS ValidateCpuIoRequest(UINT32 width, UINT64 address, UINTN count, const VOID* buffer, UINT64 limit) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (address > limit) return EFI_UNSUPPORTED;
  const UINT64 size = CpuIoElementSize(width);
  // A FIFO request touches one element's worth of device addresses however many it moves.
  const UINT64 span = CpuIoIsFifoWidth(width) ? 1 : UINT64{count};
  // Unsigned 64-bit arithmetic wraps: an empty request at address 0 ends at 2^64 - 1.
  const UINT64 end = address + size * span - 1;
  if (end > limit) return EFI_UNSUPPORTED;
  if ((reinterpret_cast<UINTN>(buffer) & (size - 1)) != 0) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
