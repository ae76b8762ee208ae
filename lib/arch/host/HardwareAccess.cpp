// Host hardware access: every access goes to the machine model of the hosted platform, which
// the test or simulator process exports. Each call is one access of the stated width.
#include "lib/HardwareAccess.h"

extern "C" {
UINT32 FwMachineIoRead(UINT16 port, UINT32 width);
void FwMachineIoWrite(UINT16 port, UINT32 width, UINT32 value);
UINT32 FwMachineMemRead(UINTN address, UINT32 width);
void FwMachineMemWrite(UINTN address, UINT32 width, UINT32 value);
}

UINT8 PortRead8(UINT16 port) { return static_cast<UINT8>(FwMachineIoRead(port, 1)); }
UINT16 PortRead16(UINT16 port) { return static_cast<UINT16>(FwMachineIoRead(port, 2)); }
UINT32 PortRead32(UINT16 port) { return FwMachineIoRead(port, 4); }
void PortWrite8(UINT16 port, UINT32 value) { FwMachineIoWrite(port, 1, value & 0xFF); }
void PortWrite16(UINT16 port, UINT32 value) { FwMachineIoWrite(port, 2, value & 0xFFFF); }
void PortWrite32(UINT16 port, UINT32 value) { FwMachineIoWrite(port, 4, value); }

UINT8 MmioRead8(UINTN address) { return static_cast<UINT8>(FwMachineMemRead(address, 1)); }
UINT16 MmioRead16(UINTN address) { return static_cast<UINT16>(FwMachineMemRead(address, 2)); }
UINT32 MmioRead32(UINTN address) { return FwMachineMemRead(address, 4); }
void MmioWrite8(UINTN address, UINT8 value) { FwMachineMemWrite(address, 1, value); }
void MmioWrite16(UINTN address, UINT16 value) { FwMachineMemWrite(address, 2, value); }
void MmioWrite32(UINTN address, UINT32 value) { FwMachineMemWrite(address, 4, value); }
