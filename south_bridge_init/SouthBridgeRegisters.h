// Register map of the south-bridge functions, the host bridge's sideband message registers and
// the platform controller, as SouthBridgeInit uses them. Configuration registers are reached as
// memory through the PCI Express configuration window.
#pragma once

#include "efi/Base.h"
#include "lib/HardwareAccess.h"

// A function on bus 0 of the configuration window.
struct PciLocation {
  UINT8 Device;
  UINT8 Function;
};

inline constexpr PciLocation HOST_BRIDGE = {0, 0};
inline constexpr PciLocation SB_FUNCTION_26_0 = {26, 0};
inline constexpr PciLocation HDA_CONTROLLER = {27, 0};
inline constexpr PciLocation SB_ROOT_PORT_28_0 = {28, 0};
inline constexpr PciLocation SB_ROOT_PORT_28_1 = {28, 1};
inline constexpr PciLocation SB_USB_29_0 = {29, 0};
inline constexpr PciLocation SB_USB_29_1 = {29, 1};
inline constexpr PciLocation SB_USB_29_2 = {29, 2};
inline constexpr PciLocation SB_USB2_29_7 = {29, 7};
inline constexpr PciLocation SB_FUNCTION_30_0 = {30, 0};
inline constexpr PciLocation SB_FUNCTION_30_1 = {30, 1};
inline constexpr PciLocation SB_FUNCTION_30_2 = {30, 2};
inline constexpr PciLocation LPC_BRIDGE = {31, 0};

constexpr UINTN ConfigAddress(PciLocation at, UINT16 reg) { return PcieConfigAddress(at.Device, at.Function, reg); }

// Standard header registers.
inline constexpr UINT16 PCI_COMMAND = 0x04;
inline constexpr UINT16 PCI_REVISION_ID = 0x08;
inline constexpr UINT16 PCI_BAR0 = 0x10;
inline constexpr UINT16 PCI_BAR1 = 0x14;
inline constexpr UINT16 PCI_BAR4 = 0x20;
inline constexpr UINT8 PCI_COMMAND_MEMORY_SPACE = 0x02;
inline constexpr UINT8 PCI_COMMAND_BUS_MASTER = 0x04;

// The function control register every south-bridge function has at 0xFC.
inline constexpr UINT16 SB_FUNCTION_CONTROL = 0xFC;
inline constexpr UINT32 SB_FUNCTION_OFF = 0x5;            // 26.0, 28.x and 29.0-29.2 turned off
inline constexpr UINT32 SB_USB_LEGACY_REVISION_FIX = 0x4;  // 29.0-29.2 kept on, revision 4 or less
inline constexpr UINT32 SB_USB2_REVISION_FIX = 0x30000000; // 29.7 kept on, revision 7 or less
inline constexpr UINT32 SB_FUNCTION_30_OFF = 0x1;          // 30.0-30.2 turned off
inline constexpr UINT32 HDA_FUNCTION_KEEP = 0x2;           // 27.0 with its codecs configured
inline constexpr UINT32 HDA_FUNCTION_OFF = 0x7;            // 27.0 without

// Root ports 28.0 and 28.1.
inline constexpr UINT16 ROOT_PORT_MISC_CONTROL = 0xD8;
inline constexpr UINT32 ROOT_PORT_MISC_REVISION_FIX = 0x00400000;  // revision 7 or more

// USB 2 function 29.7, when turned off at revision 7 or less.
inline constexpr UINT16 USB2_ACCESS_CONTROL = 0x64;
inline constexpr UINT32 USB2_ACCESS_CONTROL_OFF = 0xFE;
inline constexpr UINT16 USB2_PORT_CONTROL = 0xC0;
inline constexpr UINT32 USB2_PORT_CONTROL_OFF = 0x5;

// LPC bridge 31.0.
inline constexpr UINT16 LPC_DECODE_CONTROL = 0x40;
inline constexpr UINT32 LPC_DECODE_ENABLE = 0x80000000;
inline constexpr UINT16 LPC_ROOT_COMPLEX_BASE = 0xF0;
inline constexpr UINT32 LPC_ROOT_COMPLEX_BASE_MASK = 0xFFFFC000;

// Revision thresholds of the LPC bridge's revision ID.
inline constexpr UINT8 LPC_REVISION_USB_FIX_MAX = 4;     // 29.0-29.2 fix at this or below
inline constexpr UINT8 LPC_REVISION_USB2_FIX_MAX = 7;    // 29.7 fixes at this or below
inline constexpr UINT8 LPC_REVISION_ROOT_PORT_FIX_MIN = 7;  // 28.x fix at this or above

// Host bridge sideband message registers: a control word at 0xD0, the data at 0xD4.
inline constexpr UINT16 MSG_BUS_CONTROL = 0xD0;
inline constexpr UINT16 MSG_BUS_DATA = 0xD4;
inline constexpr UINT32 MSG_BUS_OPCODE_READ = 0xD0;
inline constexpr UINT32 MSG_BUS_OPCODE_WRITE = 0xE0;
constexpr UINT32 MsgBusControlWord(UINT32 opcode, UINT8 port, UINT8 reg) {
  return (opcode << 24) | (UINT32{port} << 16) | (UINT32{reg} << 8);
}
inline constexpr UINT8 MSG_BUS_MISC_PORT = 4;
inline constexpr UINT8 MSG_BUS_MISC_REGISTER = 0x72;
inline constexpr UINT32 MSG_BUS_MISC_BIT = 0x4;

// Platform controller: command (write) and status (read) at 0x2004, data at 0x2000.
inline constexpr UINT16 PLATFORM_CTL_DATA_PORT = 0x2000;
inline constexpr UINT16 PLATFORM_CTL_COMMAND_PORT = 0x2004;
inline constexpr UINT8 PLATFORM_CTL_STATUS_BUSY = 0x02;
inline constexpr UINT8 PLATFORM_CTL_COMMAND = 0x88;
