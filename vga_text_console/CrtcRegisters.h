// The CRT controller registers the console programs, reached through the adapter's index and
// data registers, and the cursor shapes it gives them.
#pragma once

#include "efi/Base.h"

inline constexpr UINT8 CRTC_CURSOR_START = 0x0A;
inline constexpr UINT8 CRTC_CURSOR_END = 0x0B;
inline constexpr UINT8 CRTC_CURSOR_LOCATION_HIGH = 0x0E;
inline constexpr UINT8 CRTC_CURSOR_LOCATION_LOW = 0x0F;

// Cursor start register bit 5: the cursor is not shown.
inline constexpr UINT8 CRTC_CURSOR_START_OFF = 0x20;

// Scan lines of the visible cursor: the last two lines of an 8-line cell (80x50) or of a
// 16-line cell (every other mode).
inline constexpr UINT8 CURSOR_START_8_LINE = 0x06;
inline constexpr UINT8 CURSOR_END_8_LINE = 0x07;
inline constexpr UINT8 CURSOR_START_16_LINE = 0x0E;
inline constexpr UINT8 CURSOR_END_16_LINE = 0x0F;
