// A terminal screen drawn with the HII database's glyphs: each cell at its place, in its colours,
// with the glyph the database gives for its character; characters without a glyph counted.
#include <string>

#include "platform/testing/FwTest.h"
#include "platform/testing/TerminalScreen.h"
#include "platform/testing/TerminalScreenImage.h"

namespace {

using fwp::TerminalKind;
using fwp::TerminalScreen;

// Compares cells of a drawn terminal screen with the same characters rendered one at a time from
// the same HII database. SetUp runs the images the tests rely on and locates the HII protocol. A
// test then feeds a screen, draws it, cuts out a cell with Cell and compares it through Same with
// what Glyph returns for the expected character and attribute. The tests without this fixture need
// no database: one passes a null protocol, the other reads the palette.
class TerminalScreenImageTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use hii_ without
    // checking it again.
    for (const char* image : {"HiiDatabaseService", "BuiltinFont", "EnglishCollation"}) {
      ASSERT_EQ(images().Run(image).status, EFI_SUCCESS) << image;
    }
    hii_ = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    ASSERT_NE(hii_, nullptr);
  }
  // The pixels of one cell of the image.
  static std::vector<EFI_UGA_PIXEL> Cell(const fwp::hii::RenderedText& image, int row, int column) {
    // Collects 8 * 19 = 152 pixels row by row, the order in which Same compares them. Row and
    // column are not checked and must lie inside the image.
    std::vector<EFI_UGA_PIXEL> pixels;
    for (uint32_t y = 0; y < EFI_GLYPH_HEIGHT; ++y) {
      for (uint32_t x = 0; x < EFI_GLYPH_WIDTH; ++x) {
        pixels.push_back(image.pixels[(row * EFI_GLYPH_HEIGHT + y) * image.width + column * EFI_GLYPH_WIDTH + x]);
      }
    }
    return pixels;
  }
  static bool Same(const std::vector<EFI_UGA_PIXEL>& a, const std::vector<EFI_UGA_PIXEL>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // The pixel's reserved byte is left out, as it has no bearing on the colour.
      if (a[i].Red != b[i].Red || a[i].Green != b[i].Green || a[i].Blue != b[i].Blue) return false;
    }
    return true;
  }
  // The attribute's top bit must be clear: the drawing code masks the background to three bits,
  // while this shift does not.
  std::vector<EFI_UGA_PIXEL> Glyph(char16_t c, uint8_t attribute) {
    return fwp::hii::RenderText(hii_, std::u16string(1, c), fwp::EfiTextColour(attribute & 0x0F),
                                fwp::EfiTextColour(attribute >> 4))
        .pixels;
  }

  EFI_HII_PROTOCOL* hii_ = nullptr;
};

TEST_F(TerminalScreenImageTest, EachCellIsItsGlyphInItsColoursAtItsPlace) {
  TerminalScreen screen(TerminalKind::PcAnsi);
  // The reset before "g" drops the bold set for "A", so red stays dark. Cursor addresses count
  // from 1, so 25;80 is row 24, column 79.
  screen.Feed("\x1b[1m\x1b[37m\x1b[44mA\x1b[0m\x1b[31m\x1b[42mg\x1b[25;80H\x1b[0m\x1b[37m\x1b[40mZ");
  const fwp::hii::RenderedText image = fwp::DrawTerminalScreen(hii_, screen);
  ASSERT_EQ(image.status, EFI_SUCCESS);
  // 80 columns of 8 pixels, 25 rows of 19 pixels, and 80 * 25 cells.
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 475u);
  EXPECT_EQ(image.glyphs, 2000u);
  // The 1997 untouched cells are drawn as spaces, so zero also means that the space has a glyph.
  EXPECT_EQ(image.missing, 0u);
  EXPECT_TRUE(Same(Cell(image, 0, 0), Glyph(u'A', 0x1F))) << "bright white on blue";
  EXPECT_TRUE(Same(Cell(image, 0, 1), Glyph(u'g', 0x24))) << "red on green";
  EXPECT_TRUE(Same(Cell(image, 24, 79), Glyph(u'Z', 0x07))) << "the bottom-right cell";
  EXPECT_TRUE(Same(Cell(image, 0, 2), Glyph(u' ', 0x07))) << "an empty cell is a blank on black";
  // Guards against a comparison that would pass whatever the colours are.
  EXPECT_FALSE(Same(Cell(image, 0, 0), Glyph(u'A', 0x07))) << "the colours matter";
}

TEST_F(TerminalScreenImageTest, CharactersWithoutAGlyphAreCounted) {
  TerminalScreen screen(TerminalKind::PcAnsi);
  screen.Feed("\xC9\xCD\xBB ok");  // box drawing: the built-in font has only ASCII
  const fwp::hii::RenderedText image = fwp::DrawTerminalScreen(hii_, screen);
  ASSERT_EQ(image.status, EFI_SUCCESS);
  EXPECT_EQ(image.missing, 3u);
  // The box characters take columns 0 to 2 and the space column 3. Finding "o" at column 4 shows
  // that a missing glyph does not shift or stop the cells after it.
  EXPECT_TRUE(Same(Cell(image, 0, 4), Glyph(u'o', 0x07)));
}

// The null check returns before any rendering, so this runs without a platform.
TEST(TerminalScreenImage, WithoutTheDatabaseNothingIsDrawn) {
  TerminalScreen screen(TerminalKind::VtUtf8);
  EXPECT_EQ(fwp::DrawTerminalScreen(nullptr, screen).status, EFI_INVALID_PARAMETER);
}

TEST(TerminalScreenImage, PaletteHasTheSixteenTextColours) {
  const EFI_UGA_PIXEL blue = fwp::EfiTextColour(0x01);
  // Brown breaks the palette's regular pattern: its green is 0x55, where the other dark colours
  // use 0xAA or 0.
  const EFI_UGA_PIXEL brown = fwp::EfiTextColour(0x06);
  const EFI_UGA_PIXEL white = fwp::EfiTextColour(0x0F);
  EXPECT_EQ((std::vector<int>{blue.Red, blue.Green, blue.Blue}), (std::vector<int>{0, 0, 0xAA}));
  EXPECT_EQ((std::vector<int>{brown.Red, brown.Green, brown.Blue}), (std::vector<int>{0xAA, 0x55, 0}));
  EXPECT_EQ((std::vector<int>{white.Red, white.Green, white.Blue}), (std::vector<int>{0xFF, 0xFF, 0xFF}));
}

}  // namespace
