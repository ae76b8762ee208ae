// Framework CPU I/O protocol: element-wise reads and writes of processor memory space and of the
// 64 KiB I/O port space, with plain, FIFO and fill addressing.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_CPU_IO_PROTOCOL_GUID = {
    0xB0732526, 0x38C8, 0x4B40, {0x88, 0x77, 0x61, 0xC7, 0xB0, 0x6A, 0xAC, 0x45}};

// The element size is 1 << (Width mod 4) bytes. Plain widths advance both the device address
// and the buffer after each element; FIFO widths keep the device address fixed; fill widths keep
// the buffer fixed. Callers may pass any 32-bit value; the operations reject invalid ones.
enum EFI_CPU_IO_PROTOCOL_WIDTH : UINT32 {
  EfiCpuIoWidthUint8,
  EfiCpuIoWidthUint16,
  EfiCpuIoWidthUint32,
  EfiCpuIoWidthUint64,
  EfiCpuIoWidthFifoUint8,
  EfiCpuIoWidthFifoUint16,
  EfiCpuIoWidthFifoUint32,
  EfiCpuIoWidthFifoUint64,
  EfiCpuIoWidthFillUint8,
  EfiCpuIoWidthFillUint16,
  EfiCpuIoWidthFillUint32,
  EfiCpuIoWidthFillUint64,
  EfiCpuIoWidthMaximum
};
static_assert(sizeof(EFI_CPU_IO_PROTOCOL_WIDTH) == 4);

struct EFI_CPU_IO_PROTOCOL;

// Moves Count elements between the device side (a memory address or a port number) and Buffer.
typedef EFI_STATUS(EFIAPI* EFI_CPU_IO_PROTOCOL_IO_MEM)(EFI_CPU_IO_PROTOCOL* This, EFI_CPU_IO_PROTOCOL_WIDTH Width,
                                                       UINT64 Address, UINTN Count, VOID* Buffer);

struct EFI_CPU_IO_PROTOCOL_ACCESS {
  EFI_CPU_IO_PROTOCOL_IO_MEM Read;
  EFI_CPU_IO_PROTOCOL_IO_MEM Write;
};
static_assert(sizeof(EFI_CPU_IO_PROTOCOL_ACCESS) == 8);
static_assert(offsetof(EFI_CPU_IO_PROTOCOL_ACCESS, Write) == 4);

struct EFI_CPU_IO_PROTOCOL {
  EFI_CPU_IO_PROTOCOL_ACCESS Mem;
  EFI_CPU_IO_PROTOCOL_ACCESS Io;
};
static_assert(sizeof(EFI_CPU_IO_PROTOCOL) == 16);
static_assert(offsetof(EFI_CPU_IO_PROTOCOL, Mem) == 0);
static_assert(offsetof(EFI_CPU_IO_PROTOCOL, Io) == 8);
