// FONT_PROVIDER_PROTOCOL: a font offered to the platform as plain data (no member functions).
// The font and language registration finds every handle carrying it, packs the glyphs into an
// HII font pack and registers them with the HII database. The provider keeps the record and the
// glyph arrays in its own static data for the life of boot services; consumers only read them.
#pragma once

#include "protocols/Hii.h"

inline constexpr EFI_GUID FONT_PROVIDER_PROTOCOL_GUID = {
    0x2F432BAB, 0xABE0, 0x4F0B, {0x94, 0x49, 0x9F, 0xBA, 0x68, 0x7E, 0x06, 0xAC}};

struct FONT_PROVIDER_PROTOCOL {
  EFI_NARROW_GLYPH* NarrowGlyphList;  // NarrowCount glyphs; may be null when the count is 0
  EFI_WIDE_GLYPH* WideGlyphList;      // WideCount glyphs; may be null when the count is 0
  UINT16 NarrowCount;
  UINT16 WideCount;
  CHAR8* FontLanguage;  // a three-letter language code; its first three bytes are used
};
static_assert(sizeof(FONT_PROVIDER_PROTOCOL) == 16);
static_assert(offsetof(FONT_PROVIDER_PROTOCOL, NarrowGlyphList) == 0);
static_assert(offsetof(FONT_PROVIDER_PROTOCOL, WideGlyphList) == 4);
static_assert(offsetof(FONT_PROVIDER_PROTOCOL, NarrowCount) == 8);
static_assert(offsetof(FONT_PROVIDER_PROTOCOL, WideCount) == 10);
static_assert(offsetof(FONT_PROVIDER_PROTOCOL, FontLanguage) == 12);
