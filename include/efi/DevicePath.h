// Device path nodes: a packed sequence of {Type, SubType, Length[2]} headed nodes.
#pragma once

#include "efi/Base.h"

// Lays out the bytes of device path nodes and reads a node's length. Nodes lie back to back
// without padding, so a reader reaches the next one by adding the current node's length to its
// address, and stops at type 0x7F with sub-type 0xFF. Type and SubType together decide which
// larger struct a node may be cast to.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
// Closes one instance of a multi-instance path; another instance follows, so a walk over the whole
// path must continue past it.
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 MSG_VENDOR_DP = 0x0A;
inline constexpr UINT8 MSG_UART_DP = 0x0E;

#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
// Unpacked, the 8-byte alignment of BaudRate would round these 19 bytes up to 24, and sizeof would
// no longer match the node's length.
static_assert(sizeof(UART_DEVICE_PATH) == 19);
static_assert(offsetof(UART_DEVICE_PATH, BaudRate) == 8);
#pragma pack(pop)

// Joins the bytes low first: {0x14, 0x00} gives 20. Byte reads also work at odd addresses, such as
// just after a 19-byte UART node. The value comes back as stored, so a loop stepping by it needs
// at least 4 to get past the header.
constexpr UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<UINT16>(node->Length[0] | (node->Length[1] << 8));
}
