// Processor memory space: Mem.Read and Mem.Write. Every element is one access of its width on
// the device side; an 8-byte element is two 32-bit accesses, lower-addressed half first.
#include "CpuIo.h"

namespace {

// Reads one element of `size` bytes at the flat 32-bit address into the caller's buffer.
void ReadElement(UINTN address, UINTN size, UINT8* buffer) {
  switch (size) {
    case 1:
      *buffer = MmioRead8(address);
      break;
    case 2:
      *reinterpret_cast<UINT16*>(buffer) = MmioRead16(address);
      break;
    case 4:
      *reinterpret_cast<UINT32*>(buffer) = MmioRead32(address);
      break;
    default: {
      // Both halves are read from the device before either is stored.
      UINT32 low = MmioRead32(address);
      UINT32 high = MmioRead32(address + 4);
      reinterpret_cast<UINT32*>(buffer)[0] = low;
      reinterpret_cast<UINT32*>(buffer)[1] = high;
      break;
    }
  }
}

// Writes one element of `size` bytes from the caller's buffer to the flat 32-bit address.
void WriteElement(UINTN address, UINTN size, const UINT8* buffer) {
  switch (size) {
    case 1:
      MmioWrite8(address, *buffer);
      break;
    case 2:
      MmioWrite16(address, *reinterpret_cast<const UINT16*>(buffer));
      break;
    case 4:
      MmioWrite32(address, *reinterpret_cast<const UINT32*>(buffer));
      break;
    default: {
      // Both halves are fetched from the buffer before the device sees either write.
      UINT32 low = reinterpret_cast<const UINT32*>(buffer)[0];
      UINT32 high = reinterpret_cast<const UINT32*>(buffer)[1];
      MmioWrite32(address, low);
      MmioWrite32(address + 4, high);
      break;
    }
  }
}

enum class Direction { ToBuffer, ToMemory };

// The memory operations: the request check first, then the width (so a bad width with a bad
// request reports the request's fault), then Count elements in ascending order.
EFI_STATUS TransferMemory(Direction direction, UINT32 width, UINT64 address, UINTN count, VOID* buffer) {
  EFI_STATUS status = ValidateCpuIoRequest(width, address, count, buffer, CPU_IO_MEMORY_LIMIT);
  if (EFI_ERROR(status)) return status;
  if (width >= EfiCpuIoWidthMaximum) return EFI_INVALID_PARAMETER;

  const UINTN size = CpuIoElementSize(width);
  const UINTN addressStep = CpuIoIsFifoWidth(width) ? 0 : size;
  const UINTN bufferStep = CpuIoIsFillWidth(width) ? 0 : size;
  // The check above keeps the whole span below 4 GiB: the low 32 bits are the address.
  UINTN device = static_cast<UINTN>(address);
  UINT8* element = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    if (direction == Direction::ToBuffer) {
      ReadElement(device, size, element);
    } else {
      WriteElement(device, size, element);
    }
    device += addressStep;
    element += bufferStep;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI CpuMemRead(EFI_CPU_IO_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                             VOID* Buffer) {
  return TransferMemory(Direction::ToBuffer, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI CpuMemWrite(EFI_CPU_IO_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                              VOID* Buffer) {
  return TransferMemory(Direction::ToMemory, Width, Address, Count, Buffer);
}
