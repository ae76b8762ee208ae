#include "platform/providers/hii/GlyphRender.h"

#include <zlib.h>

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
    if (control && index + 1u == text.size()) break;  // a width change with nothing after it
    UINT8* glyph = nullptr;
    UINT16 bitWidth = 0;
    EFI_STATUS status = hii->GetGlyph(hii, source.data(), &index, &glyph, &bitWidth, &internalStatus);
    if (status == EFI_NOT_FOUND) {
      ++out.missing;
    } else if (EFI_ERROR(status)) {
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
  RenderedText out = image;
  out.width = image.width * scale;
  out.height = image.height * scale;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, EFI_UGA_PIXEL{});
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) out.pixels[y * out.width + x] = image.pixels[(y / scale) * image.width + x / scale];
  }
  return out;
}

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
  Put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(const RenderedText& image) {
  if (image.width == 0 || image.height == 0) throw std::invalid_argument("nothing to encode: the image is empty");
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> png(kSignature, kSignature + sizeof kSignature);

  std::vector<uint8_t> ihdr;
  Put32(ihdr, image.width);
  Put32(ihdr, image.height);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(2);  // colour type: RGB
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering, filter type per row
  ihdr.push_back(0);  // no interlace
  Chunk(png, "IHDR", ihdr);

  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(image.height) * (1 + 3 * image.width));
  for (uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);  // filter: none
    for (uint32_t x = 0; x < image.width; ++x) {
      const EFI_UGA_PIXEL& p = image.pixels[static_cast<size_t>(y) * image.width + x];
      raw.push_back(p.Red);
      raw.push_back(p.Green);
      raw.push_back(p.Blue);
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> idat(size);
  if (compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib could not compress the image");
  }
  idat.resize(size);
  Chunk(png, "IDAT", idat);
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace fwp::hii
