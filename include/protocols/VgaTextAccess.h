// The VGA text access protocol: produced by the platform for a display adapter that has a text
// mode. It tells a text console where the adapter's text buffer and CRT controller registers lie
// (a BAR index and an offset in it, for PCI I/O accesses) and switches the adapter between its
// text modes (mode 0: 80x25, mode 1: 80x50).
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID VGA_TEXT_ACCESS_PROTOCOL_GUID = {
    0xC7735A2F, 0x88F5, 0x4882, {0xAE, 0x63, 0xFA, 0xAC, 0x8C, 0x8B, 0x86, 0xB3}};

struct VGA_TEXT_ACCESS_PROTOCOL;

// Puts the adapter into text mode ModeNumber.
typedef EFI_STATUS(EFIAPI* VGA_TEXT_ACCESS_MODE_SWITCH)(VGA_TEXT_ACCESS_PROTOCOL* This, UINTN ModeNumber);

struct VGA_TEXT_ACCESS_PROTOCOL {
  VGA_TEXT_ACCESS_MODE_SWITCH ModeSwitch;
  UINT64 TextBufferOffset;     // offset of the text buffer in TextBufferBar
  UINT64 CrtcIndexPortOffset;  // offset of the CRTC index register in CrtcIndexPortBar
  UINT64 CrtcDataPortOffset;   // offset of the CRTC data register in CrtcDataPortBar
  UINT8 TextBufferBar;
  UINT8 CrtcIndexPortBar;
  UINT8 CrtcDataPortBar;
  UINT8 ModeCount;  // text modes offered, numbered from 0
};
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, ModeSwitch) == 0);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, TextBufferOffset) == 8);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, CrtcIndexPortOffset) == 16);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, CrtcDataPortOffset) == 24);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, TextBufferBar) == 32);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, CrtcIndexPortBar) == 33);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, CrtcDataPortBar) == 34);
static_assert(offsetof(VGA_TEXT_ACCESS_PROTOCOL, ModeCount) == 35);
static_assert(sizeof(VGA_TEXT_ACCESS_PROTOCOL) == 40);
