// The VGA adapter's screen as a person sees it, read from the adapter (its text buffer and CRTC,
// not any driver's idea of them): as lines of text, and as a picture drawn with the system font
// through HII (GetGlyph, GlyphToBlt) in the 16 colours of the VGA palette, the hardware cursor
// drawn over its cell at the scan lines the CRTC gives.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/hii/GlyphRender.h"
#include "protocols/Hii.h"

namespace fwp {

// The 16 attribute colours: black, blue, green, cyan, red, magenta, brown, light grey, then the
// bright eight.
extern const std::array<EFI_UGA_PIXEL, 16> kVgaPalette;

// Each row of the screen as UTF-8 (code page 437 decoded), trailing blanks kept.
std::vector<std::string> VgaScreenText(const VgaAdapter& adapter);

struct VgaScreenPicture {
  hii::RenderedText image;  // columns x 8 by rows x EFI_GLYPH_HEIGHT pixels
  uint32_t columns = 0;
  uint32_t rows = 0;
  bool cursorDrawn = false;
  uint32_t cursorColumn = 0, cursorRow = 0;
  uint32_t cursorFirstLine = 0, cursorLastLine = 0;  // pixel rows inside the cell
};

// Blink (attribute bit 7) is shown as a bright background, as with blinking turned off.
VgaScreenPicture RenderVgaScreen(EFI_HII_PROTOCOL* hii, const VgaAdapter& adapter);

}  // namespace fwp
