/*
 * Turns a UTF-16 string into a strip of pixels through the HII protocol, can enlarge it, and
 * encodes it as a PNG in memory. RenderText collects the cells first, because the strip's width is
 * known only after the last glyph, and then copies them side by side. Scale and EncodePng work on
 * the resulting RenderedText without looking at its status, so a caller that must tell a partial
 * strip from a whole one checks that field itself. No state is kept between calls.
 */
#include "platform/providers/hii/GlyphRender.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace fwp::hii {

RenderedText RenderText(EFI_HII_PROTOCOL* hii, const std::u16string& text, EFI_UGA_PIXEL foreground,
                        EFI_UGA_PIXEL background) {
  RenderedText out;
  out.height = EFI_GLYPH_HEIGHT;
  std::u16string source = text;  // GetGlyph wants a 0-terminated, writable string
  source.push_back(0);
  std::vector<std::vector<EFI_UGA_PIXEL>> cells;
  std::vector<uint16_t> widths;
  UINT16 index = 0;
  UINT32 internalStatus = 0;
  // GetGlyph consumes width control characters itself and returns the glyph after them.
  while (index < text.size()) {
    bool control = source[index] == NARROW_CHAR || source[index] == WIDE_CHAR;
    // GetGlyph would step over the control character and land on the terminator, which is not part
    // of the text.
    if (control && index + 1u == text.size()) break;  // a width change with nothing after it
    UINT8* glyph = nullptr;
    UINT16 bitWidth = 0;
    EFI_STATUS status = hii->GetGlyph(hii, source.data(), &index, &glyph, &bitWidth, &internalStatus);
    if (status == EFI_NOT_FOUND) {
      // Not fatal: if GetGlyph supplied a fill glyph, the cell is still drawn, so the character
      // counts in both missing and glyphs.
      ++out.missing;
    } else if (EFI_ERROR(status)) {
      // The cells gathered so far are still assembled below, so the caller gets a partial strip
      // together with the error.
      out.status = status;
      break;
    }
    if (glyph == nullptr || (bitWidth != 8 && bitWidth != 16)) {
      out.status = EFI_DEVICE_ERROR;
      break;
    }
    std::vector<EFI_UGA_PIXEL> cell(static_cast<size_t>(bitWidth) * EFI_GLYPH_HEIGHT);
    status = hii->GlyphToBlt(hii, glyph, foreground, background, 1, bitWidth, EFI_GLYPH_HEIGHT, cell.data());
    if (EFI_ERROR(status)) {
      out.status = status;
      break;
    }
    cells.push_back(std::move(cell));
    widths.push_back(bitWidth);
  }
  for (uint16_t w : widths) out.width += w;
  out.glyphs = cells.size();
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, background);
  // For example, widths 8, 16 and 8 give a strip 32 wide with cells starting at x0 = 0, 8 and 24.
  // Pixel x = 3, y = 2 of the second cell is read from 2 * 16 + 3 = 35 and lands at 2 * 32 + 8 + 3
  // = 75.
  uint32_t x0 = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    for (uint32_t y = 0; y < out.height; ++y) {
      for (uint32_t x = 0; x < widths[c]; ++x) out.pixels[y * out.width + x0 + x] = cells[c][y * widths[c] + x];
    }
    x0 += widths[c];
  }
  return out;
}

RenderedText Scale(const RenderedText& image, uint32_t scale) {
  if (scale <= 1) return image;
  // Copying first carries the glyph counts and the status over to the enlarged picture.
  RenderedText out = image;
  out.width = image.width * scale;
  out.height = image.height * scale;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, EFI_UGA_PIXEL{});
  for (uint32_t y = 0; y < out.height; ++y) {
    // Integer division picks the source pixel: at scale 3, output x = 7, y = 5 comes from x = 2, y
    // = 1.
    for (uint32_t x = 0; x < out.width; ++x) out.pixels[y * out.width + x] = image.pixels[(y / scale) * image.width + x / scale];
  }
  return out;
}

namespace {

void AppendToVector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

// libpng does the chunk layout, CRCs and deflate. Rows are stored unfiltered, so that one
// picture's encoding does not depend on libpng's filter heuristics.
std::vector<uint8_t> EncodePng(const RenderedText& image) {
  if (image.width == 0 || image.height == 0) throw std::invalid_argument("nothing to encode: the image is empty");
  // The row pointers below are computed from width and height, so a shorter pixel vector would
  // make libpng read past rgb.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    throw std::invalid_argument("the image's pixels do not fill its width and height");
  }
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(image.width) * image.height * 3);
  for (const EFI_UGA_PIXEL& p : image.pixels) {
    rgb.push_back(p.Red);
    rgb.push_back(p.Green);
    rgb.push_back(p.Blue);
  }
  std::vector<png_bytep> rows(image.height);
  // These point into rgb, which must not grow or be freed until the picture is written.
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * image.width * 3;

  // libpng reports errors by jumping back here; nothing with a destructor is made in between.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, OnPngWarning);
  if (png == nullptr) throw std::runtime_error("libpng: cannot create a writer");
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  // Both a failed info allocation and a later libpng error end up here, and
  // png_destroy_write_struct accepts a null info.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not encode the image");
  }
  png_set_write_fn(png, &out, AppendToVector, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace fwp::hii
