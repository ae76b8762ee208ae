// BuiltinFont: the platform's basic font, published as a FONT_PROVIDER_PROTOCOL record.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/FontProvider.h"

// The printable ASCII characters U+0020 to U+007E, one narrow glyph each, in code point order.
inline constexpr CHAR16 BUILTIN_FONT_FIRST = 0x0020;
inline constexpr UINT16 BUILTIN_FONT_GLYPH_COUNT = 95;

struct BuiltinGlyphTable {
  EFI_NARROW_GLYPH Glyphs[BUILTIN_FONT_GLYPH_COUNT];
};
static_assert(sizeof(BuiltinGlyphTable) == 95 * 22);

// Built at compile time from the row pictures; never changed.
extern BuiltinGlyphTable gBuiltinGlyphs;
