// The four serial terminal kinds, each named by the vendor GUID of a messaging vendor node at the
// end of a terminal's device path, and the caller id of the serial terminal driver.
#pragma once

#include "efi/DevicePath.h"

inline constexpr EFI_GUID EFI_PC_ANSI_GUID = {
    0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_VT_100_GUID = {
    0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_VT_100_PLUS_GUID = {
    0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID EFI_VT_UTF8_GUID = {
    0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};

// Caller id of the serial terminal's status codes, and the protocol GUID of the marker it puts on
// a serial controller it has bound (the interface is a copy of the controller's device path).
inline constexpr EFI_GUID SERIAL_TERMINAL_CALLER_ID_GUID = {
    0x10634D8E, 0x1C05, 0x46CB, {0xBB, 0x0C, 0x5A, 0xFD, 0xC8, 0x29, 0xA8, 0xC8}};

// A terminal kind's node: type 3 (messaging), sub-type 10 (vendor), length 20, the kind's GUID.
inline constexpr UINT16 TERMINAL_VENDOR_NODE_LENGTH = sizeof(VENDOR_DEVICE_PATH);
static_assert(TERMINAL_VENDOR_NODE_LENGTH == 20);
