// The VGA screen as a picture: what VgaTextConsole drew on the hosted adapter, drawn with the
// system font through HII and encoded as a PNG, decoded again by libpng and compared cell by
// cell with the font provider's own glyph bits and the VGA palette's colours, the hardware
// cursor where and as the CRTC says.
#include <png.h>

#include <string>
#include <vector>

#include "console/BoxDrawingMap.h"
#include "platform/text/CodePage437.h"
#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/providers/vga/VgaScreenImage.h"
#include "platform/providers/vga/VgaTextAccessProvider.h"
#include "platform/testing/FwTest.h"
#include "protocols/FontProvider.h"
#include "protocols/Hii.h"
#include "protocols/SimpleTextOut.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kBlack{0, 0, 0}, kBlue{0, 0, 0xAA}, kRed{0xAA, 0, 0}, kYellow{0xFF, 0xFF, 0x55}, kWhite{0xFF, 0xFF, 0xFF},
    kLightGrey{0xAA, 0xAA, 0xAA};

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(uint32_t x, uint32_t y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

::testing::AssertionResult Decode(const std::vector<uint8_t>& png, Decoded* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return ::testing::AssertionFailure() << "libpng: " << image.message;
  }
  image.format = PNG_FORMAT_RGB;
  out->width = image.width;
  out->height = image.height;
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
    return ::testing::AssertionFailure() << "libpng: " << image.message;
  }
  return ::testing::AssertionSuccess();
}

class VgaScreenPictureTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    for (const char* name : {"HiiDatabaseService", "BuiltinFont", "EnglishCollation"}) {
      ASSERT_EQ(images().Run(name).status, EFI_SUCCESS) << name;
    }
    hii_ = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    font_ = Locate<FONT_PROVIDER_PROTOCOL>(FONT_PROVIDER_PROTOCOL_GUID);
    ASSERT_NE(hii_, nullptr);
    ASSERT_NE(font_, nullptr);

    adapter_ = &machine().Own<fwp::VgaAdapter>();
    adapter_->Attach(machine(), 2);
    fwp::PciIoDevice* controller = pci_.Add(0, 2, 0);
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(access_.InstallOn(controller->Handle()), EFI_SUCCESS);
    ASSERT_EQ(images().Run("VgaTextConsole").status, EFI_SUCCESS);
    ASSERT_EQ(platform().Protocols().ConnectController(controller->Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
    VOID* out = nullptr;
    ASSERT_EQ(bs()->HandleProtocol(controller->Handle(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &out), EFI_SUCCESS);
    con_ = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(out);
  }

  void Print(UINTN attribute, std::u16string text) {
    ASSERT_EQ(con_->SetAttribute(con_, attribute), EFI_SUCCESS);
    ASSERT_EQ(con_->OutputString(con_, text.data()), EFI_SUCCESS);
  }

  void Draw() {
    picture_ = fwp::RenderVgaScreen(hii_, *adapter_);
    ASSERT_EQ(picture_.image.status, EFI_SUCCESS);
    ASSERT_TRUE(Decode(fwp::hii::EncodePng(picture_.image), &png_));
  }

  // The cell's 8 x 19 pixels are `rows` (one byte per pixel row, bit 7 leftmost) in fg on bg.
  ::testing::AssertionResult CellShows(uint32_t column, uint32_t row, const uint8_t* rows, Rgb fg, Rgb bg) {
    for (uint32_t y = 0; y < EFI_GLYPH_HEIGHT; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        const Rgb want = (rows[y] & (0x80 >> x)) != 0 ? fg : bg;
        const Rgb got = png_.At(column * 8 + x, row * EFI_GLYPH_HEIGHT + y);
        if (!(got == want)) {
          return ::testing::AssertionFailure() << "cell " << column << "," << row << " pixel " << x << "," << y
                                               << " is " << int(got.r) << "/" << int(got.g) << "/" << int(got.b);
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
  const uint8_t* GlyphOf(char c) const { return font_->NarrowGlyphList[c - 0x20].GlyphCol1; }

  EFI_HII_PROTOCOL* hii_ = nullptr;
  FONT_PROVIDER_PROTOCOL* font_ = nullptr;
  fwp::VgaAdapter* adapter_ = nullptr;
  fwp::PciIoProvider pci_{platform()};
  fwp::VgaTextAccessProvider access_{platform(), 2};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_ = nullptr;
  fwp::VgaScreenPicture picture_;
  Decoded png_;
};

TEST_F(VgaScreenPictureTest, CellsAreTheFontsGlyphsInTheirAttributeColours) {
  Print(0x1E, u"Hi");            // yellow on blue
  Print(0x47, u"\x2554\x00E9");  // light grey on red: the first has no glyph in the font
  ASSERT_EQ(con_->SetCursorPosition(con_, 10, 3), EFI_SUCCESS);
  Print(0x0F, u"x");
  Draw();
  ASSERT_EQ(png_.width, 640u);
  ASSERT_EQ(png_.height, 25u * 19u);

  EXPECT_TRUE(CellShows(0, 0, GlyphOf('H'), kYellow, kBlue));
  EXPECT_TRUE(CellShows(1, 0, GlyphOf('i'), kYellow, kBlue));
  // A character the font lacks shows the database's checkerboard: 0xAA, 0x55, ...
  uint8_t pattern[EFI_GLYPH_HEIGHT];
  for (uint32_t y = 0; y < EFI_GLYPH_HEIGHT; ++y) pattern[y] = (y % 2 == 0) ? 0xAA : 0x55;
  EXPECT_TRUE(CellShows(2, 0, pattern, kLightGrey, kRed));
  // The console drew the e-acute, which code page 437 has but the console's table has not, as '?'.
  EXPECT_TRUE(CellShows(3, 0, GlyphOf('?'), kLightGrey, kRed));
  EXPECT_TRUE(CellShows(10, 3, GlyphOf('x'), kWhite, kBlack));
  const uint8_t blank[EFI_GLYPH_HEIGHT] = {};
  EXPECT_TRUE(CellShows(79, 24, blank, kWhite, kBlack));
  EXPECT_TRUE(CellShows(4, 0, blank, kWhite, kBlack));
}

TEST_F(VgaScreenPictureTest, TheHardwareCursorIsDrawnWhereAndAsTheCrtcSays) {
  ASSERT_EQ(con_->SetCursorPosition(con_, 5, 2), EFI_SUCCESS);
  Draw();
  ASSERT_TRUE(picture_.cursorDrawn);
  EXPECT_EQ(picture_.cursorColumn, 5u);
  EXPECT_EQ(picture_.cursorRow, 2u);
  // Scan lines 14-15 of 16 are pixel rows 16-18 of the font's 19.
  uint8_t underline[EFI_GLYPH_HEIGHT] = {};
  for (uint32_t y = 16; y < EFI_GLYPH_HEIGHT; ++y) underline[y] = 0xFF;
  EXPECT_TRUE(CellShows(5, 2, underline, kWhite, kBlack));

  // Hidden: nothing drawn.
  ASSERT_EQ(con_->EnableCursor(con_, FALSE), EFI_SUCCESS);
  Draw();
  EXPECT_FALSE(picture_.cursorDrawn);
  const uint8_t blank[EFI_GLYPH_HEIGHT] = {};
  EXPECT_TRUE(CellShows(5, 2, blank, kWhite, kBlack));

  // 80x50 with the 8-line shape: scan lines 6-7 of 8, pixel rows 14-18.
  ASSERT_EQ(con_->SetMode(con_, 1), EFI_SUCCESS);
  ASSERT_EQ(con_->ClearScreen(con_), EFI_SUCCESS);
  ASSERT_EQ(con_->EnableCursor(con_, TRUE), EFI_SUCCESS);
  ASSERT_EQ(con_->SetCursorPosition(con_, 79, 49), EFI_SUCCESS);
  Draw();
  ASSERT_EQ(png_.height, 50u * 19u);
  ASSERT_TRUE(picture_.cursorDrawn);
  uint8_t lower[EFI_GLYPH_HEIGHT] = {};
  for (uint32_t y = 14; y < EFI_GLYPH_HEIGHT; ++y) lower[y] = 0xFF;
  EXPECT_TRUE(CellShows(79, 49, lower, kWhite, kBlack));
}

TEST_F(VgaScreenPictureTest, TheScreenAsTextDecodesCodePage437) {
  Print(0x0F, u"\x2554\x2550\x2557 ok \x2591\x2192");
  std::vector<std::string> rows = fwp::VgaScreenText(*adapter_);
  ASSERT_EQ(rows.size(), 25u);
  // The arrow is drawn as '>' (its code page 437 stand-in), the rest as themselves.
  EXPECT_EQ(rows[0].substr(0, 17), "\u2554\u2550\u2557 ok \u2591>");
}

// The box-drawing table and code page 437 agree: every table byte is its character, except the
// two horizontal arrows, which code page 437 does not have and the table draws as '<' and '>'.
TEST(CodePage437, AgreesWithTheBoxDrawingTable) {
  for (const BoxDrawingEntry* e = BoxDrawingMap; e->Unicode != 0; ++e) {
    const char16_t expected = e->Unicode == 0x2190 ? u'<' : e->Unicode == 0x2192 ? u'>' : e->Unicode;
    EXPECT_EQ(int{fwp::CodePage437ToUnicode(e->PcAnsi)}, int{expected}) << std::hex << int{e->Unicode};
  }
  EXPECT_EQ(fwp::CodePage437ToUtf8(0x41), "A");
  EXPECT_EQ(fwp::CodePage437ToUtf8(0x00), " ");
  EXPECT_EQ(fwp::CodePage437ToUtf8(0x82), "\u00E9");
  EXPECT_EQ(fwp::CodePage437ToUtf8(0xDB), "\u2588");
}

}  // namespace
