// The CPU I/O driver's operations and the request check they share. The driver keeps no state
// besides its interface record; every device access goes through the hardware-access layer.
#pragma once

#include "lib/HardwareAccess.h"
#include "protocols/CpuIo.h"

// The highest address each space decodes: the 32-bit physical address space and the port space.
inline constexpr UINT64 CPU_IO_MEMORY_LIMIT = 0xFFFFFFFFull;
inline constexpr UINT64 CPU_IO_PORT_LIMIT = 0xFFFFull;

// Element size in bytes: 1, 2, 4 or 8, from the low two bits of any width value.
constexpr UINTN CpuIoElementSize(UINT32 width) { return UINTN{1} << (width & 3); }
// FIFO widths keep the device address fixed; fill widths keep the buffer fixed.
constexpr bool CpuIoIsFifoWidth(UINT32 width) {
  return width >= EfiCpuIoWidthFifoUint8 && width <= EfiCpuIoWidthFifoUint64;
}
constexpr bool CpuIoIsFillWidth(UINT32 width) {
  return width >= EfiCpuIoWidthFillUint8 && width <= EfiCpuIoWidthFillUint64;
}

// Checks a request against the address space ending at `limit`, in this order: a null buffer is
// EFI_INVALID_PARAMETER; a start address above the limit, a last byte above it (the end computed
// modulo 2^64, so Count 0 at address 0 wraps to the top and fails), or a buffer not aligned to
// the element size is EFI_UNSUPPORTED. It judges the width only through its low two bits and the
// FIFO range; the operations reject widths outside 0-11 themselves.
EFI_STATUS ValidateCpuIoRequest(UINT32 width, UINT64 address, UINTN count, const VOID* buffer, UINT64 limit);

// The four members of EFI_CPU_IO_PROTOCOL. `This` is not used.
EFI_STATUS EFIAPI CpuMemRead(EFI_CPU_IO_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                             UINTN Count, VOID* Buffer);
EFI_STATUS EFIAPI CpuMemWrite(EFI_CPU_IO_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                              UINTN Count, VOID* Buffer);
EFI_STATUS EFIAPI CpuIoRead(EFI_CPU_IO_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                            UINTN Count, VOID* Buffer);
EFI_STATUS EFIAPI CpuIoWrite(EFI_CPU_IO_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                             UINTN Count, VOID* Buffer);
