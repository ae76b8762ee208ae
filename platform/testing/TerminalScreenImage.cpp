/*
 * Draws a TerminalScreen into one pixel image, cell by cell. DrawTerminalScreen asks the screen
 * for a cell's character and EFI attribute, has the HII renderer draw that single character, and
 * copies the pixels into the cell's rectangle. EfiTextColour supplies both the text colours and
 * the initial black fill. The first failure ends the drawing and is left in the image's status.
 */
#include "platform/testing/TerminalScreenImage.h"

#include <string>

namespace fwp {

EFI_UGA_PIXEL EfiTextColour(uint8_t colour) {
  static constexpr uint8_t kRgb[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
  const uint8_t* rgb = kRgb[colour & 0x0F];
  // The table holds red, green, blue, while the pixel starts with blue, hence the reversed
  // indexes. Colour 6 gives blue 0x00, green 0x55, red 0xAA.
  return EFI_UGA_PIXEL{rgb[2], rgb[1], rgb[0], 0};
}

hii::RenderedText DrawTerminalScreen(EFI_HII_PROTOCOL* hii, const TerminalScreen& screen) {
  constexpr uint32_t kCellWidth = EFI_GLYPH_WIDTH;
  constexpr uint32_t kCellHeight = EFI_GLYPH_HEIGHT;
  hii::RenderedText image;
  image.width = kCellWidth * static_cast<uint32_t>(screen.Columns());
  image.height = kCellHeight * static_cast<uint32_t>(screen.Rows());
  // Filled before the null check, so even an early return carries a buffer that matches its width
  // and height.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, EfiTextColour(0));
  if (hii == nullptr) {
    image.status = EFI_INVALID_PARAMETER;
    return image;
  }
  for (int row = 0; row < screen.Rows(); ++row) {
    for (int column = 0; column < screen.Columns(); ++column) {
      const char32_t ch = screen.CharAt(row, column);
      const uint8_t attribute = screen.EfiAttributeAt(row, column);
      // Characters beyond the 16-bit range have no glyph in the database: the fill pattern.
      const std::u16string text(1, ch < 0x10000 ? static_cast<char16_t>(ch) : u'\xFFFD');
      const hii::RenderedText cell =
          hii::RenderText(hii, text, EfiTextColour(attribute & 0x0F), EfiTextColour((attribute >> 4) & 0x07));
      // A zero width with a success status would leave the cell black without notice, so it is
      // reported as a device error.
      if (EFI_ERROR(cell.status) || cell.width == 0) {
        image.status = EFI_ERROR(cell.status) ? cell.status : EFI_DEVICE_ERROR;
        return image;
      }
      image.missing += cell.missing;
      ++image.glyphs;
      // Row 24, column 79 starts at left 79 * 8 = 632 and top 24 * 19 = 456.
      const size_t left = static_cast<size_t>(column) * kCellWidth;
      const size_t top = static_cast<size_t>(row) * kCellHeight;
      // The cell limits keep a large glyph out of its neighbours; the glyph limits keep the reads
      // inside cell.pixels.
      for (uint32_t y = 0; y < kCellHeight && y < cell.height; ++y) {
        for (uint32_t x = 0; x < kCellWidth && x < cell.width; ++x) {
          image.pixels[(top + y) * image.width + left + x] = cell.pixels[static_cast<size_t>(y) * cell.width + x];
        }
      }
    }
  }
  return image;
}

}  // namespace fwp
