// BuiltinFont: the record it installs, and the font itself: every glyph is rendered to a text
// picture and checked against the vertical placement that consoles rely on.
#include <set>
#include <string>
#include <vector>

#include "platform/testing/FwTest.h"
#include "protocols/FontProvider.h"

namespace {

using fwp::testing::PlatformTest;

// Runs the built-in font driver on the simulated platform and inspects the record it installs.
// Each test starts the driver anew, finds the record through RunFont() and, for the shape checks,
// turns glyph bytes into text rows with Render(). InkRows() reduces those rows to a top and bottom
// for the placement rules, while Picture() makes them readable in failure messages and comparable
// as strings. Glyphs are indexed by code point minus 0x20, so the tests confirm the count of 95
// before relying on that.
class BuiltinFontTest : public PlatformTest {
 protected:
  std::vector<EFI_HANDLE> ProviderHandles() {
    UINTN count = 0;
    EFI_HANDLE* buffer = nullptr;
    std::vector<EFI_HANDLE> handles;
    // Finding no handle is reported as an error, so it becomes an empty list here, which the
    // failed installation test relies on.
    if (EFI_ERROR(bs()->LocateHandleBuffer(ByProtocol, &FONT_PROVIDER_PROTOCOL_GUID, nullptr, &count, &buffer))) {
      return handles;
    }
    handles.assign(buffer, buffer + count);
    // The handle buffer is allocated by the boot service and owned by the caller, so it is freed
    // once the handles are copied.
    bs()->FreePool(buffer);
    return handles;
  }

  const FONT_PROVIDER_PROTOCOL* RunFont() {
    // A failed start is recorded but does not stop the test, so callers must still check the
    // returned pointer for null.
    EXPECT_EQ(images().Run("BuiltinFont").status, EFI_SUCCESS);
    return Locate<FONT_PROVIDER_PROTOCOL>(FONT_PROVIDER_PROTOCOL_GUID);
  }
};

// The glyph as 19 text rows of '#' and '.', the way it appears on screen.
std::vector<std::string> Render(const EFI_NARROW_GLYPH& glyph) {
  std::vector<std::string> rows;
  for (UINTN r = 0; r < EFI_GLYPH_HEIGHT; ++r) {
    std::string row;
    // The top bit is the leftmost pixel: a row byte of 0x18 gives "...##...".
    for (int x = 0; x < 8; ++x) row += (glyph.GlyphCol1[r] & (0x80 >> x)) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

std::string Picture(const std::vector<std::string>& rows) {
  std::string text;
  // Row numbers below 10 get a leading space so that the pixel columns line up.
  for (size_t r = 0; r < rows.size(); ++r) text += (r < 10 ? " " : "") + std::to_string(r) + " " + rows[r] + "\n";
  return text;
}

// First and last rows with ink; -1, -1 for a blank glyph.
std::pair<int, int> InkRows(const std::vector<std::string>& rows) {
  int top = -1, bottom = -1;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    if (rows[r].find('#') == std::string::npos) continue;
    // The top is set once while the bottom keeps moving, so blank rows inside a glyph, such as the
    // gap under the dot of an i, do not end the range.
    if (top < 0) top = r;
    bottom = r;
  }
  return {top, bottom};
}

TEST_F(BuiltinFontTest, InstallsOneRecordOfNinetyFiveNarrowGlyphsTaggedEng) {
  const FONT_PROVIDER_PROTOCOL* font = RunFont();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(ProviderHandles().size(), 1u);
  EXPECT_EQ(font->NarrowCount, 95);
  EXPECT_EQ(font->WideCount, 0);
  EXPECT_EQ(font->WideGlyphList, nullptr);
  ASSERT_NE(font->FontLanguage, nullptr);
  EXPECT_STREQ(font->FontLanguage, "eng");
  ASSERT_NE(font->NarrowGlyphList, nullptr);
  for (UINT16 i = 0; i < font->NarrowCount; ++i) {
    // The glyphs must be contiguous and in order, from index 0 for 0x20 to index 94 for 0x7E;
    // lookups by subtraction break otherwise.
    EXPECT_EQ(font->NarrowGlyphList[i].UnicodeWeight, 0x20 + i) << "glyph " << i;
    EXPECT_EQ(font->NarrowGlyphList[i].Attributes, 0) << "glyph " << i;
  }
}

TEST_F(BuiltinFontTest, FailedInstallationIsTheEntryPointsResult) {
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  // Loading and starting are separate so that the status compared is the one returned by the entry
  // point.
  fwp::ImageRecord* image = images().Load("BuiltinFont");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(images().Start(*image), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(ProviderHandles().empty());
}

// Where the ink of each kind of character must start and end.
struct Placement {
  const char* kind;
  std::string characters;
  int firstTop, lastTop;  // the top ink row lies in [firstTop, lastTop]
  int bottom;             // the last ink row
};

TEST_F(BuiltinFontTest, EveryGlyphKeepsTheVerticalPlacement) {
  const FONT_PROVIDER_PROTOCOL* font = RunFont();
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->NarrowCount, 95);
  // 'A' is 0x41, so its glyph is at index 0x41 - 0x20 = 33. Characters below the space would index
  // before the array.
  auto rowsOf = [&](char c) { return Render(font->NarrowGlyphList[c - 0x20]); };

  const Placement placements[] = {
      {"capital", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4, 4, 14},
      {"digit", "0123456789", 3, 3, 14},
      {"small letter without ascender", "acemnorsuvwxz", 7, 7, 14},
      {"small letter with ascender or dot", "bdfhiklt", 4, 6, 14},
      {"descender", "gpqy", 7, 7, 16},
      {"descender with dot", "j", 4, 6, 16},
      {"low line", "_", 16, 16, 16},
  };
  for (const Placement& p : placements) {
    for (char c : p.characters) {
      std::vector<std::string> rows = rowsOf(c);
      auto [top, bottom] = InkRows(rows);
      // With these limits a 't' may start on row 4, 5 or 6 but must end on row 14.
      EXPECT_TRUE(top >= p.firstTop && top <= p.lastTop && bottom == p.bottom)
          << p.kind << " '" << c << "' has ink on rows " << top << ".." << bottom << "\n" << Picture(rows);
    }
  }

  // Every glyph: nothing above row 2 or below row 16; every printable character has ink.
  for (UINT16 i = 0; i < font->NarrowCount; ++i) {
    char c = static_cast<char>(0x20 + i);
    std::vector<std::string> rows = Render(font->NarrowGlyphList[i]);
    auto [top, bottom] = InkRows(rows);
    if (c == ' ') {
      // InkRows() gives -1 for both ends of a blank glyph, so checking the top is enough.
      EXPECT_EQ(top, -1) << "the space is not blank\n" << Picture(rows);
      continue;
    }
    EXPECT_GE(top, 2) << "'" << c << "'\n" << Picture(rows);
    EXPECT_LE(bottom, 16) << "'" << c << "'\n" << Picture(rows);
    // A blank glyph already fails the lower limit on its top row; this check adds a message that
    // names the cause.
    EXPECT_NE(top, -1) << "'" << c << "' is blank";
  }
}

TEST_F(BuiltinFontTest, SpaceIsNineteenZeroRowsAndNoTwoGlyphsLookAlike) {
  const FONT_PROVIDER_PROTOCOL* font = RunFont();
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->NarrowCount, 95);
  for (UINTN r = 0; r < EFI_GLYPH_HEIGHT; ++r) EXPECT_EQ(font->NarrowGlyphList[0].GlyphCol1[r], 0) << "row " << r;

  std::set<std::string> seen;
  for (UINT16 i = 0; i < font->NarrowCount; ++i) {
    std::string picture = Picture(Render(font->NarrowGlyphList[i]));
    // A picture covers all 8 pixels of all 19 rows, so two equal strings mean equal glyph bitmaps.
    // The space goes into the set too, so a second blank glyph would be caught as a repeat.
    EXPECT_TRUE(seen.insert(picture).second) << "'" << static_cast<char>(0x20 + i) << "' repeats another glyph\n"
                                             << picture;
  }
}

}  // namespace
