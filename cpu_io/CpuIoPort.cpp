// Processor I/O port space: Io.Read and Io.Write through the port primitives, one access of the
// element's width per element. Ports are 8, 16 or 32 bits wide; there are no 64-bit port cycles.
#include "CpuIo.h"

namespace {

enum class Direction { ToBuffer, ToPort };

// The port operations: the width first (before anything else), then the request check, then the
// 8-byte element refusal (so a misaligned or out-of-range 8-byte request reports the request's
// fault), then Count elements in ascending order.
EFI_STATUS TransferPorts(Direction direction, UINT32 width, UINT64 address, UINTN count, VOID* buffer) {
  if (width >= EfiCpuIoWidthMaximum) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = ValidateCpuIoRequest(width, address, count, buffer, CPU_IO_PORT_LIMIT);
  if (EFI_ERROR(status)) return status;
  const UINTN size = CpuIoElementSize(width);
  if (size == 8) return EFI_INVALID_PARAMETER;

  const UINTN portStep = CpuIoIsFifoWidth(width) ? 0 : size;
  const UINTN bufferStep = CpuIoIsFillWidth(width) ? 0 : size;
  // The check above keeps every port of the span at or below 0xFFFF.
  UINTN port = static_cast<UINTN>(address);
  UINT8* element = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    const UINT16 current = static_cast<UINT16>(port);
    if (direction == Direction::ToBuffer) {
      switch (size) {
        case 1:
          *element = PortRead8(current);
          break;
        case 2:
          *reinterpret_cast<UINT16*>(element) = PortRead16(current);
          break;
        default:
          *reinterpret_cast<UINT32*>(element) = PortRead32(current);
          break;
      }
    } else {
      switch (size) {
        case 1:
          PortWrite8(current, *element);
          break;
        case 2:
          PortWrite16(current, *reinterpret_cast<const UINT16*>(element));
          break;
        default:
          PortWrite32(current, *reinterpret_cast<const UINT32*>(element));
          break;
      }
    }
    port += portStep;
    element += bufferStep;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI CpuIoRead(EFI_CPU_IO_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                            VOID* Buffer) {
  return TransferPorts(Direction::ToBuffer, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI CpuIoWrite(EFI_CPU_IO_PROTOCOL*, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address, UINTN Count,
                             VOID* Buffer) {
  return TransferPorts(Direction::ToPort, Width, Address, Count, Buffer);
}
