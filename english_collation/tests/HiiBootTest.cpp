// EnglishCollation with the real database: HiiDatabaseService, BuiltinFont and EnglishCollation
// started in boot order, the glyphs they leave in the database, and text drawn with those
// glyphs into a PNG.
#include <zlib.h>

#include <cstring>

#include "FakeHii.h"
#include "platform/providers/hii/GlyphRender.h"
#include "platform/providers/hii/HiiInspector.h"

namespace {

using collation_test::FakeFont;
namespace hii = fwp::hii;

// Fixture for the real drivers. db_ and font_ stay null until BootFontDrivers has run, so tests
// that start the drivers in another order must not use Glyph or either pointer.
class HiiBootTest : public fwp::testing::PlatformTest {
 protected:
  // Order matters: a start of EnglishCollation returns EFI_NOT_FOUND unless both the database and
  // a font provider are already installed. The function returns void because ASSERT_* needs that.
  void BootFontDrivers() {
    for (const char* name : {"HiiDatabaseService", "BuiltinFont", "EnglishCollation"}) {
      ASSERT_EQ(images().Run(name).status, EFI_SUCCESS) << name;
    }
    db_ = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    font_ = Locate<FONT_PROVIDER_PROTOCOL>(FONT_PROVIDER_PROTOCOL_GUID);
    ASSERT_NE(db_, nullptr);
    ASSERT_NE(font_, nullptr);
  }

  // Looks up only the first character of the text, because index starts at 0 and is thrown away
  // afterwards. The text is taken by value since GetGlyph wants a writable, zero-terminated
  // buffer.
  EFI_STATUS Glyph(std::u16string text, UINT8** glyph, UINT16* width) {
    text.push_back(0);
    UINT16 index = 0;
    UINT32 internal = 0;
    return db_->GetGlyph(db_, text.data(), &index, glyph, width, &internal);
  }

  // Hands back the stored bytes untouched, so comparing with "eng" also proves that no terminator
  // was stored: "eng" plus a 0 byte would be four characters and unequal. A variable that does not
  // exist gives nullopt, which equals no string.
  std::optional<std::string> Variable(const char16_t* name) {
    auto v = platform().Variables().Find(name, EFI_GLOBAL_VARIABLE);
    if (!v) return std::nullopt;
    return std::string(v->data.begin(), v->data.end());
  }

  EFI_HII_PROTOCOL* db_ = nullptr;
  FONT_PROVIDER_PROTOCOL* font_ = nullptr;
};

TEST_F(HiiBootTest, BootOrderRegistersTheBuiltinFontAndInstallsCollation) {
  BootFontDrivers();
  EXPECT_NE(Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(Variable(u"Lang"), "eng");
  EXPECT_EQ(Variable(u"LangCodes"), "eng");
  EXPECT_EQ(Variable(u"BackupLang"), "eng");

  UINT8* glyph = nullptr;
  UINT16 width = 0;
  ASSERT_EQ(Glyph(u"A", &glyph, &width), EFI_SUCCESS);
  EXPECT_EQ(width, 8);
  // The built-in list is indexed by character minus 0x20, so 'A' (0x41) is entry 33. The whole
  // record is compared, character code and attributes included, not just the rows.
  EXPECT_TRUE(fwp::testing::SameBytes(
      std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&font_->NarrowGlyphList['A' - 0x20]),
                           reinterpret_cast<uint8_t*>(&font_->NarrowGlyphList['A' - 0x20 + 1])),
      glyph, sizeof(EFI_NARROW_GLYPH)));
  EXPECT_EQ(Glyph(u"\u00E9", &glyph, &width), EFI_NOT_FOUND);

  std::u16string word = u"abc";
  UINT32 first = 0, size = 0;
  EXPECT_EQ(db_->TestString(db_, word.data(), &first, &size), EFI_SUCCESS);
  // Three narrow glyph records of 22 bytes each: 2 for the character, 1 for the attributes, 19
  // rows.
  EXPECT_EQ(size, 66u);

  hii::GlyphCoverage coverage = hii::InspectGlyphs(db_);
  // 0x20 to 0x7E inclusive is 0x5E + 1 = 95 characters, and the single range below shows there is
  // no gap among them.
  EXPECT_EQ(coverage.narrow, 95u);
  EXPECT_EQ(coverage.wide, 0u);
  ASSERT_EQ(coverage.narrowRanges.size(), 1u);
  EXPECT_EQ(coverage.narrowRanges[0], std::make_pair(CHAR16{0x20}, CHAR16{0x7E}));
  EXPECT_TRUE(hii::HiiHandles(db_).empty()) << "a font-only registration creates no handle";
}

TEST_F(HiiBootTest, WithoutTheDatabaseNothingIsInstalled) {
  ASSERT_EQ(images().Run("BuiltinFont").status, EFI_SUCCESS);
  EXPECT_EQ(images().Run("EnglishCollation").status, EFI_NOT_FOUND);
  EXPECT_EQ(Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID), nullptr);
  // The missing database has to be noticed before the language variables are touched, so a failed
  // start here writes none.
  EXPECT_EQ(platform().Variables().WriteCount(), 0u);
}

TEST_F(HiiBootTest, CollationBeforeTheFontFindsNoProvider) {
  ASSERT_EQ(images().Run("HiiDatabaseService").status, EFI_SUCCESS);
  EXPECT_EQ(images().Run("EnglishCollation").status, EFI_NOT_FOUND);
  EXPECT_EQ(Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID), nullptr);
}

TEST_F(HiiBootTest, FirstProviderOfACodePointKeepsItsGlyph) {
  FakeFont early("eng", u"A~");  // installed before BuiltinFont, so its handle comes first
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &FONT_PROVIDER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, early.Record()),
            EFI_SUCCESS);
  BootFontDrivers();
  // Two providers exist now, and the lookup in BootFontDrivers may have returned the fake one.
  // Walk the handles and keep the record that is not the fake's.
  font_ = nullptr;
  for (EFI_HANDLE h : platform().Protocols().HandlesWith(FONT_PROVIDER_PROTOCOL_GUID)) {
    VOID* p = nullptr;
    ASSERT_EQ(bs()->HandleProtocol(h, &FONT_PROVIDER_PROTOCOL_GUID, &p), EFI_SUCCESS);
    if (p != early.Record()) font_ = static_cast<FONT_PROVIDER_PROTOCOL*>(p);
  }
  ASSERT_NE(font_, nullptr);
  EXPECT_EQ(Variable(u"LangCodes"), "eng") << "the second provider of eng appends nothing";

  UINT8* glyph = nullptr;
  UINT16 width = 0;
  ASSERT_EQ(Glyph(u"A", &glyph, &width), EFI_SUCCESS);
  // The rows start at byte 3 of the record, after the 2-byte character and the attribute byte. The
  // fake fills its rows for 'A' with 0x41.
  EXPECT_EQ(glyph[3], early.Record()->NarrowGlyphList[0].GlyphCol1[0]) << "the fake's rows, not the built-in ones";
  // 'B' is missing from the fake font, so finding it shows that only the duplicate characters of
  // the second provider are dropped, not its whole font.
  ASSERT_EQ(Glyph(u"B", &glyph, &width), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(glyph + 3, font_->NarrowGlyphList['B' - 0x20].GlyphCol1, EFI_GLYPH_HEIGHT), 0);
}

// ---- drawing text ----

struct DecodedPng {
  // Pixels are kept row by row from the top, three bytes each, without the filter bytes. rgbAt
  // checks no bounds; at width 48, pixel (2, 1) starts at byte (48 + 2) * 3 = 150.
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint8_t rgbAt(uint32_t x, uint32_t y, int channel) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + channel]; }
};

// The first byte is widened before the shift, because a value of 0x80 or more shifted by 24 does
// not fit a signed int.
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// A strict reader of what EncodePng writes: signature, IHDR first, IDAT, IEND last, every CRC,
// 8-bit RGB without interlace, filter type 0 on every row.
::testing::AssertionResult DecodePng(const std::vector<uint8_t>& png, DecodedPng* out) {
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return ::testing::AssertionFailure() << "signature";
  std::vector<std::string> order;
  std::vector<uint8_t> idat;
  for (size_t at = 8; at < png.size();) {
    // A chunk costs 12 bytes besides its data: length, type and CRC, 4 each. Checking this first
    // keeps the subtraction in the next length check from wrapping below zero.
    if (png.size() - at < 12) return ::testing::AssertionFailure() << "truncated chunk at " << at;
    uint32_t length = Be32(&png[at]);
    if (length > png.size() - at - 12) return ::testing::AssertionFailure() << "chunk longer than the file";
    std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    const uint8_t* data = &png[at + 8];
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes from
    // the type on.
    uLong crc = crc32(crc32(0, Z_NULL, 0), &png[at + 4], 4 + length);
    if (crc != Be32(data + length)) return ::testing::AssertionFailure() << type << " CRC";
    order.push_back(type);
    if (type == "IHDR") {
      if (length != 13) return ::testing::AssertionFailure() << "IHDR length";
      out->width = Be32(data);
      out->height = Be32(data + 4);
      if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return ::testing::AssertionFailure() << "not 8-bit RGB, deflate, no interlace";
      }
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks, so it is joined here and
      // inflated once at the end.
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (order.empty() || order.front() != "IHDR" || order.back() != "IEND") {
    return ::testing::AssertionFailure() << "chunk order";
  }
  size_t stride = 1 + 3 * static_cast<size_t>(out->width);
  // The spare byte exposes oversized data: one byte too many makes rawSize differ, and more than
  // that makes uncompress fail. For 48 by 38 pixels the exact size is 145 * 38 = 5510.
  std::vector<uint8_t> raw(stride * out->height + 1);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != stride * out->height) {
    return ::testing::AssertionFailure() << "IDAT does not inflate to " << stride * out->height << " bytes";
  }
  for (uint32_t y = 0; y < out->height; ++y) {
    if (raw[y * stride] != 0) return ::testing::AssertionFailure() << "row " << y << " filter";
    out->rgb.insert(out->rgb.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(HiiBootTest, TextDrawnWithGetGlyphAndGlyphToBltDecodesAsThatText) {
  BootFontDrivers();
  const EFI_UGA_PIXEL fg = {0x10, 0x80, 0xF0, 0}, bg = {0x01, 0x02, 0x03, 0};
  hii::RenderedText text = hii::RenderText(db_, u"H_\u00E9", fg, bg);
  ASSERT_EQ(text.status, EFI_SUCCESS);
  EXPECT_EQ(text.glyphs, 3u);
  EXPECT_EQ(text.missing, 1u);
  ASSERT_EQ(text.width, 24u);
  ASSERT_EQ(text.height, 19u);

  DecodedPng png;
  ASSERT_TRUE(DecodePng(hii::EncodePng(hii::Scale(text, 2)), &png));
  ASSERT_EQ(png.width, 48u);
  ASSERT_EQ(png.height, 38u);
  // Each font pixel is a 2 by 2 block after scaling. Red and green are read at its top left corner
  // and blue at its bottom right, so both corners must be right. A pixel of neither colour records
  // a failure itself, since the plain false would pass as background.
  auto isForeground = [&](uint32_t x, uint32_t y) {  // in font pixels
    uint8_t r = png.rgbAt(2 * x, 2 * y, 0), g = png.rgbAt(2 * x, 2 * y, 1), b = png.rgbAt(2 * x + 1, 2 * y + 1, 2);
    if (r == fg.Red && g == fg.Green && b == fg.Blue) return true;
    EXPECT_TRUE(r == bg.Red && g == bg.Green && b == bg.Blue) << "pixel " << x << "," << y << " is neither colour";
    return false;
  };
  // Every pixel of the first two cells is the built-in glyph's bit.
  for (int cell = 0; cell < 2; ++cell) {
    const EFI_NARROW_GLYPH& g = font_->NarrowGlyphList[(cell == 0 ? 'H' : '_') - 0x20];
    for (uint32_t y = 0; y < 19; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        // Bit 7 of a row byte is the leftmost pixel.
        EXPECT_EQ(isForeground(cell * 8 + x, y), (g.GlyphCol1[y] & (0x80 >> x)) != 0) << cell << ": " << x << "," << y;
      }
    }
  }
  // These fixed positions do not depend on the font's own data, which the loop above takes as its
  // reference.
  EXPECT_TRUE(isForeground(0, 4)) << "the H's left stem starts on the capital line";
  EXPECT_FALSE(isForeground(0, 3));
  EXPECT_TRUE(isForeground(8, 16) && isForeground(15, 16)) << "the low line spans its cell on row 16";
  // No glyph for U+00E9: the database's checkerboard, 0xAA on row 0, 0x55 on row 1.
  EXPECT_TRUE(isForeground(16, 0));
  EXPECT_FALSE(isForeground(17, 0));
  EXPECT_FALSE(isForeground(16, 1));
  EXPECT_TRUE(isForeground(17, 1));
}

TEST_F(HiiBootTest, WidthControlCharactersAreNotDrawn) {
  BootFontDrivers();
  // Four characters go in and two cells come out, 2 * 8 = 16 pixels. The control characters must
  // not count as missing glyphs either.
  hii::RenderedText text = hii::RenderText(db_, u"\uFFF0ab\uFFF0", {0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0});
  EXPECT_EQ(text.status, EFI_SUCCESS);
  EXPECT_EQ(text.glyphs, 2u);
  EXPECT_EQ(text.missing, 0u);
  EXPECT_EQ(text.width, 16u);
}

}  // namespace
