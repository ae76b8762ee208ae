// A terminal screen drawn as a graphics console would show it: each cell's character with its
// glyph from the HII database (GetGlyph, then GlyphToBlt) in the cell's colours, cells of 8 x 19
// pixels. Characters without a glyph show the database's fill pattern; a wide glyph is cut to
// its cell.
#pragma once

#include <cstdint>

#include "platform/providers/hii/GlyphRender.h"
#include "platform/testing/TerminalScreen.h"
#include "protocols/Hii.h"

namespace fwp {

// The pixel of an EFI text colour 0-15 in the standard sixteen-colour palette.
EFI_UGA_PIXEL EfiTextColour(uint8_t colour);

// `glyphs` counts the cells drawn, `missing` those whose character had no glyph; `status` is
// the first unexpected GetGlyph or GlyphToBlt status (the image is then incomplete).
hii::RenderedText DrawTerminalScreen(EFI_HII_PROTOCOL* hii, const TerminalScreen& screen);

}  // namespace fwp
