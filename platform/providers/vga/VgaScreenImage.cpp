/*
 * Turns the adapter's current text buffer and CRTC state into UTF-8 lines or into a picture.
 * RenderVgaScreen goes through the cells row by row, takes each one's pixels from GlyphCache and
 * copies them into the image. The cache asks HII for a glyph when a character and colour pair
 * first turns up, and reuses the pixels afterwards. The cursor is painted last, over the finished
 * cells. A glyph failure ends the rendering early, with the reason in the image's status.
 */
#include "platform/providers/vga/VgaScreenImage.h"

#include <map>

#include "platform/text/CodePage437.h"

namespace fwp {

// Indexed by a 4-bit half of the attribute byte. Entry 6 halves the green of a dark yellow, which
// makes it brown.
const std::array<EFI_UGA_PIXEL, 16> kVgaPalette = {{
    {0x00, 0x00, 0x00, 0}, {0xAA, 0x00, 0x00, 0}, {0x00, 0xAA, 0x00, 0}, {0xAA, 0xAA, 0x00, 0},
    {0x00, 0x00, 0xAA, 0}, {0xAA, 0x00, 0xAA, 0}, {0x00, 0x55, 0xAA, 0}, {0xAA, 0xAA, 0xAA, 0},
    {0x55, 0x55, 0x55, 0}, {0xFF, 0x55, 0x55, 0}, {0x55, 0xFF, 0x55, 0}, {0xFF, 0xFF, 0x55, 0},
    {0x55, 0x55, 0xFF, 0}, {0xFF, 0x55, 0xFF, 0}, {0x55, 0xFF, 0xFF, 0}, {0xFF, 0xFF, 0xFF, 0},
}};  // EFI_UGA_PIXEL is Blue, Green, Red, Reserved

std::vector<std::string> VgaScreenText(const VgaAdapter& adapter) {
  std::vector<std::string> rows;
  for (uint32_t row = 0; row < adapter.Rows(); ++row) {
    std::string line;
    for (uint32_t column = 0; column < adapter.Columns(); ++column) {
      // One cell can add several bytes, as characters outside ASCII take two or three in UTF-8, so
      // a line's size() is not its column count.
      line += CodePage437ToUtf8(adapter.Cell(column, row).character);
    }
    rows.push_back(line);
  }
  return rows;
}

namespace {

constexpr uint32_t kCellWidth = 8;
// The picture's cell height comes from the font, not from the adapter, so a 50-row screen is drawn
// twice as tall as a 25-row one.
constexpr uint32_t kCellHeight = EFI_GLYPH_HEIGHT;

// One cell's pixels from the font: the glyph of the character (or the database's pattern for
// a character it has no glyph for) in the cell's colours.
struct GlyphCache {
  EFI_HII_PROTOCOL* hii;
  // A map's nodes stay where they are on insertion, so a pointer returned by Get remains valid
  // while later cells are added.
  std::map<uint32_t, std::vector<EFI_UGA_PIXEL>> cells;
  EFI_STATUS status = EFI_SUCCESS;

  const std::vector<EFI_UGA_PIXEL>* Get(char16_t c, uint8_t fg, uint8_t bg) {
    // Both colours must be below 16, or keys would collide and the palette be overrun. Character
    // 0x41 in colour 7 on 1 gives 0x4171.
    const uint32_t key = uint32_t{c} << 8 | uint32_t{fg} << 4 | bg;
    auto it = cells.find(key);
    if (it != cells.end()) return &it->second;
    CHAR16 source[2] = {c, 0};
    UINT16 index = 0;
    UINT8* glyph = nullptr;
    UINT16 width = 0;
    UINT32 internal = 0;
    EFI_STATUS s = hii->GetGlyph(hii, source, &index, &glyph, &width, &internal);
    // EFI_NOT_FOUND is let through as long as a glyph came with it. A glyph narrower than the cell
    // is refused because the copy below reads 8 pixels from each of its rows.
    if ((EFI_ERROR(s) && s != EFI_NOT_FOUND) || glyph == nullptr || width < kCellWidth) {
      status = EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
      return nullptr;
    }
    // A wide glyph keeps its left half: a text cell is one narrow column.
    std::vector<EFI_UGA_PIXEL> drawn(static_cast<size_t>(width) * kCellHeight);
    s = hii->GlyphToBlt(hii, glyph, kVgaPalette[fg], kVgaPalette[bg], 1, width, kCellHeight, drawn.data());
    if (EFI_ERROR(s)) {
      status = s;
      return nullptr;
    }
    std::vector<EFI_UGA_PIXEL> cell(kCellWidth * kCellHeight);
    for (uint32_t y = 0; y < kCellHeight; ++y) {
      // The two buffers have different row lengths: width pixels in drawn, 8 in cell.
      for (uint32_t x = 0; x < kCellWidth; ++x) cell[y * kCellWidth + x] = drawn[y * width + x];
    }
    return &cells.emplace(key, std::move(cell)).first->second;
  }
};

}  // namespace

VgaScreenPicture RenderVgaScreen(EFI_HII_PROTOCOL* hii, const VgaAdapter& adapter) {
  VgaScreenPicture out;
  out.columns = adapter.Columns();
  out.rows = adapter.Rows();
  hii::RenderedText& image = out.image;
  image.width = out.columns * kCellWidth;
  image.height = out.rows * kCellHeight;
  // Starting from black gives every pixel a defined value even when a glyph failure returns before
  // all cells are drawn.
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, kVgaPalette[0]);
  GlyphCache cache{hii, {}};
  for (uint32_t row = 0; row < out.rows; ++row) {
    for (uint32_t column = 0; column < out.columns; ++column) {
      const VgaCell cell = adapter.Cell(column, row);
      const char16_t c = cell.character == 0 ? u' ' : CodePage437ToUnicode(cell.character);
      // The low half is the foreground and the high half the background: 0x1F draws colour 15 on
      // colour 1.
      const std::vector<EFI_UGA_PIXEL>* pixels = cache.Get(c, cell.attribute & 0x0F, (cell.attribute >> 4) & 0x0F);
      if (pixels == nullptr) {
        image.status = cache.status;
        return out;
      }
      ++image.glyphs;
      for (uint32_t y = 0; y < kCellHeight; ++y) {
        for (uint32_t x = 0; x < kCellWidth; ++x) {
          image.pixels[(static_cast<size_t>(row) * kCellHeight + y) * image.width + column * kCellWidth + x] =
              (*pixels)[y * kCellWidth + x];
        }
      }
    }
  }

  // The cursor, as the CRTC shows it: on, inside the screen, its start line not after its end
  // line nor past the cell. Scan lines map onto the font's taller cell in proportion.
  const VgaCursor cursor = adapter.Cursor();
  const uint32_t cellLines = adapter.CellHeight();
  // Both values count cells, and the signed type makes a cursor before the visible page negative
  // instead of huge. With 80 columns, start 80 and location 165 give 85: row 1, column 5.
  const int64_t at = int64_t{cursor.location} - adapter.StartAddress();
  if (cursor.enabled && at >= 0 && at < int64_t{out.columns} * out.rows && cursor.start <= cursor.end &&
      cursor.start < cellLines) {
    const uint32_t last = cursor.end < cellLines ? cursor.end : cellLines - 1;
    out.cursorDrawn = true;
    out.cursorColumn = static_cast<uint32_t>(at % out.columns);
    out.cursorRow = static_cast<uint32_t>(at / out.columns);
    out.cursorFirstLine = cursor.start * kCellHeight / cellLines;
    out.cursorLastLine = (last + 1) * kCellHeight / cellLines - 1;
    const VgaCell under = adapter.Cell(out.cursorColumn, out.cursorRow);
    const EFI_UGA_PIXEL colour = kVgaPalette[under.attribute & 0x0F];
    for (uint32_t y = out.cursorFirstLine; y <= out.cursorLastLine; ++y) {
      for (uint32_t x = 0; x < kCellWidth; ++x) {
        image.pixels[(static_cast<size_t>(out.cursorRow) * kCellHeight + y) * image.width + out.cursorColumn * kCellWidth + x] =
            colour;
      }
    }
  }
  return out;
}

}  // namespace fwp
