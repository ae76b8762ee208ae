// Renders text the way a graphics console would: each character's glyph is fetched with
// GetGlyph and drawn with GlyphToBlt into a strip of pixels. Characters without a glyph show the
// database's fill pattern. Also the PNG encoder (libpng) for every picture the platform writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/Hii.h"

namespace fwp::hii {

struct RenderedText {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<EFI_UGA_PIXEL> pixels;  // row by row, width * height
  size_t glyphs = 0;                  // cells drawn
  size_t missing = 0;                 // cells whose character had no glyph
  EFI_STATUS status = EFI_SUCCESS;    // the first unexpected GetGlyph or GlyphToBlt status
};

RenderedText RenderText(EFI_HII_PROTOCOL* hii, const std::u16string& text, EFI_UGA_PIXEL foreground,
                        EFI_UGA_PIXEL background);

// Each pixel becomes a scale x scale block.
RenderedText Scale(const RenderedText& image, uint32_t scale);

// An 8-bit RGB PNG, not interlaced, rows unfiltered. Throws std::invalid_argument for an empty
// image and std::runtime_error when libpng fails.
std::vector<uint8_t> EncodePng(const RenderedText& image);

}  // namespace fwp::hii
