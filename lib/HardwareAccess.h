// The only way driver code reaches hardware: x86 I/O ports and physical memory (device windows,
// the PCI Express configuration window, legacy low memory). Each call is exactly one access of
// the stated width. The firmware build links in/out instructions and volatile accesses; the host
// build links calls into the machine model.
#pragma once

#include "efi/Base.h"

UINT8 PortRead8(UINT16 port);
UINT16 PortRead16(UINT16 port);
UINT32 PortRead32(UINT16 port);
void PortWrite8(UINT16 port, UINT32 value);
void PortWrite16(UINT16 port, UINT32 value);
void PortWrite32(UINT16 port, UINT32 value);

UINT8 MmioRead8(UINTN address);
UINT16 MmioRead16(UINTN address);
UINT32 MmioRead32(UINTN address);
void MmioWrite8(UINTN address, UINT8 value);
void MmioWrite16(UINTN address, UINT16 value);
void MmioWrite32(UINTN address, UINT32 value);

// Address of a register in the PCI Express configuration window at 0xE0000000.
inline constexpr UINTN PCIE_CONFIG_BASE = 0xE0000000u;
constexpr UINTN PcieConfigAddress(UINTN device, UINTN function, UINTN reg, UINTN bus = 0) {
  return PCIE_CONFIG_BASE + (bus << 20) + (device << 15) + (function << 12) + reg;
}
