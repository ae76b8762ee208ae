// IA32 hardware access: in/out instructions and volatile loads and stores, one access each.
#include "lib/HardwareAccess.h"

// The "Nd" constraint lets the compiler encode a constant port from 0 to 255 in the instruction
// and otherwise load it into DX. The volatile keeps the read even when a caller drops the value,
// since reading a port can change device state.
UINT8 PortRead8(UINT16 port) {
  UINT8 value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}
UINT16 PortRead16(UINT16 port) {
  UINT16 value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(port));
  return value;
}
UINT32 PortRead32(UINT16 port) {
  UINT32 value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
void PortWrite8(UINT16 port, UINT32 value) {
  // The cast drops the upper bits of the 32-bit argument, so a value of 0x1234 puts 0x34 on the
  // port.
  __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<UINT8>(value)), "Nd"(port));
}
void PortWrite16(UINT16 port, UINT32 value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(static_cast<UINT16>(value)), "Nd"(port));
}
void PortWrite32(UINT16 port, UINT32 value) { __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port)); }

// Through the volatile pointer the compiler may not drop, merge or reorder this load against other
// volatile accesses, but it does not order ordinary memory accesses around it.
UINT8 MmioRead8(UINTN address) { return *reinterpret_cast<volatile UINT8*>(address); }
UINT16 MmioRead16(UINTN address) { return *reinterpret_cast<volatile UINT16*>(address); }
UINT32 MmioRead32(UINTN address) { return *reinterpret_cast<volatile UINT32*>(address); }
void MmioWrite8(UINTN address, UINT8 value) { *reinterpret_cast<volatile UINT8*>(address) = value; }
void MmioWrite16(UINTN address, UINT16 value) { *reinterpret_cast<volatile UINT16*>(address) = value; }
void MmioWrite32(UINTN address, UINT32 value) { *reinterpret_cast<volatile UINT32*>(address) = value; }
