// The terminal screen over libvterm: text, colours, cursor placement, clear, wrap and scroll as
// a terminal shows them for known byte strings, and the code page 437 characters a PC-ANSI
// terminal shows for the box-drawing table's bytes.
#include <gtest/gtest.h>

#include <string>

#include "console/BoxDrawingMap.h"
#include "platform/testing/TerminalScreen.h"

namespace {

using fwp::TerminalKind;
using fwp::TerminalScreen;

// Feeds known byte strings to a TerminalScreen and checks the cells, colours, text and cursor it
// reports. The parameterised tests run for each kind in this list, because ASCII and escape
// sequences must act alike whichever way Feed handles the bytes. The plain tests cover what
// depends on the kind, chiefly the reading of bytes outside printable ASCII, and details such as
// trimming, positions off the screen and cursor visibility. Each test creates its own screens, so
// no output carries over between tests.
const TerminalKind kAllKinds[] = {TerminalKind::PcAnsi, TerminalKind::Vt100, TerminalKind::Vt100Plus,
                                  TerminalKind::VtUtf8};

// What a terminal driver sends when a console starts: reset attributes, clear, home, mode set.
const std::string kStartSequence =
    "\x1b[0m\x1b[37m\x1b[40m"
    "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H";

class TerminalScreenKinds : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(TerminalScreenKinds, StartSequenceThenTextLeavesTextAtHomeInLightGreyOnBlack) {
  TerminalScreen screen(GetParam());
  // Without earlier text the test would pass even if the clear did nothing.
  screen.Feed("garbage before the reset");
  screen.Feed(kStartSequence + "AB");
  EXPECT_EQ(screen.Text(), "AB\n");
  EXPECT_EQ(screen.CharAt(0, 0), U'A');
  // The sequence sets colours 37 and 40 explicitly. They map to 7 and 0, the same attribute that
  // default colours give.
  EXPECT_EQ(screen.EfiAttributeAt(0, 0), 0x07);
  EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{0, 2, true}));
}

TEST_P(TerminalScreenKinds, AttributeSequencesGiveEfiColours) {
  struct Case {
    const char* sequence;
    uint8_t attribute;
  };
  // The cases share one screen and its current attributes, so each begins by setting bold or
  // resetting. In the third, ANSI 3 and 5 map to EFI 6 and 5, which gives 0x56.
  const Case cases[] = {
      {"\x1b[1m\x1b[37m\x1b[44m", 0x1F},  // bright white on blue
      {"\x1b[0m\x1b[31m\x1b[42m", 0x24},  // red on green
      {"\x1b[0m\x1b[33m\x1b[45m", 0x56},  // brown on magenta
      {"\x1b[1m\x1b[36m\x1b[40m", 0x0B},  // light cyan on black
      {"\x1b[0m\x1b[30m\x1b[47m", 0x70},  // black on light grey
  };
  TerminalScreen screen(GetParam());
  screen.Feed(kStartSequence);
  int column = 0;
  for (const Case& c : cases) {
    screen.Feed(std::string(c.sequence) + "x");
    EXPECT_EQ(screen.EfiAttributeAt(0, column), c.attribute) << "column " << column;
    ++column;
  }
  // After five cases column is 5, the first cell that received no character.
  EXPECT_EQ(screen.EfiAttributeAt(0, column), 0x07) << "an untouched cell keeps the default colours";
}

TEST_P(TerminalScreenKinds, CursorPlacementClearWrapAndScroll) {
  TerminalScreen screen(GetParam());
  screen.Feed(kStartSequence);
  // Writing into the last cell does not scroll: the wrap waits for another character, and the next
  // sequence moves the cursor first.
  screen.Feed("\x1b[25;80HZ");
  EXPECT_EQ(screen.CharAt(24, 79), U'Z');
  screen.Feed("\x1b[13;41Hmid");
  // Address 13;41 counts from 1, so the text starts at row 12, column 40, and its three letters
  // leave the cursor at column 43.
  EXPECT_EQ(screen.RowText(12), std::string(40, ' ') + "mid");
  EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{12, 43, true}));

  screen.Feed("\x1b[2J\x1b[01;01H");
  EXPECT_EQ(screen.Text(), "");
  EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{0, 0, true}));

  screen.Feed(std::string(80, 'w') + "X");
  EXPECT_EQ(screen.RowText(0), std::string(80, 'w'));
  EXPECT_EQ(screen.RowText(1), "X") << "the 81st character wraps to the next row";

  screen.Feed("\x1b[2J\x1b[01;01H");
  // The line break goes before each line but the first. A break after the last one would scroll
  // once more and put "L2" at the top.
  for (int line = 0; line < 26; ++line) {
    screen.Feed((line == 0 ? "" : "\r\n") + std::string("L") + std::to_string(line));
  }
  EXPECT_EQ(screen.RowText(0), "L1") << "26 lines on 25 rows scroll the first one off";
  EXPECT_EQ(screen.RowText(24), "L25");
  EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{24, 3, true}));
}

TEST_P(TerminalScreenKinds, ControlsMoveTheCursor) {
  TerminalScreen screen(GetParam());
  // Backspace returns to column 2, where X replaces c. The tab then moves from column 3 to the
  // stop at column 8, leaving five blanks before T.
  screen.Feed("abc\bX\tT\r\nnext");
  EXPECT_EQ(screen.RowText(0), "abX     T");
  EXPECT_EQ(screen.RowText(1), "next");
}

INSTANTIATE_TEST_SUITE_P(TerminalScreen, TerminalScreenKinds, ::testing::ValuesIn(kAllKinds),
                         [](const auto& info) {
                           std::string name = fwp::TerminalKindName(info.param);
                           std::string out;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must be unique. Spelling out the plus keeps VT100Plus
                           // apart from VT100.
                           for (char c : name) out += (c == '-' ? "" : c == '+' ? "Plus" : std::string(1, c));
                           return out;
                         });

TEST(TerminalScreen, PcAnsiShowsEveryBoxDrawingByteAsItsCharacter) {
  TerminalScreen screen(TerminalKind::PcAnsi);
  int column = 0;
  // An entry with Unicode 0 ends the table. Each byte fills one cell, so column is also the
  // entry's index.
  for (const BoxDrawingEntry* e = BoxDrawingMap; e->Unicode != 0; ++e, ++column) {
    screen.Feed(std::string(1, static_cast<char>(e->PcAnsi)));
    // Bytes 0x3C and 0x3E are plain ASCII and show as themselves, whatever character the table
    // pairs them with.
    const char32_t expected = e->PcAnsi == 0x3C ? U'<' : e->PcAnsi == 0x3E ? U'>' : e->Unicode;
    EXPECT_EQ(screen.CharAt(0, column), expected) << "byte 0x" << std::hex << int{e->PcAnsi};
  }
  // Pins the table's length, and confirms that the output stayed within the first row of 80
  // columns.
  EXPECT_EQ(column, 50);
}

TEST(TerminalScreen, Vt100ShowsTheAsciiSubstitutes) {
  TerminalScreen screen(TerminalKind::Vt100);
  std::string substitutes;
  for (const BoxDrawingEntry* e = BoxDrawingMap; e->Unicode != 0; ++e) substitutes.push_back(static_cast<char>(e->Ascii));
  screen.Feed(substitutes);
  EXPECT_EQ(screen.RowText(0), substitutes);
}

TEST(TerminalScreen, VtUtf8DecodesUtf8AndPcAnsiDecodesCodePage437) {
  struct Case {
    TerminalKind kind;
    std::string bytes;
    std::u32string shown;
  };
  // The first two cases show the same three characters, sent as eight UTF-8 bytes and as three
  // code page 437 bytes. The third includes 0x01 and 0x7F, which a PC-ANSI terminal shows as
  // glyphs.
  const Case cases[] = {
      {TerminalKind::VtUtf8, "\xE2\x95\x94\xC3\xA9\xE2\x96\x91", U"\u2554\u00E9\u2591"},
      {TerminalKind::PcAnsi, "\xC9\x82\xB0", U"\u2554\u00E9\u2591"},
      {TerminalKind::PcAnsi, "\x80\x9B\xE0\xFB\x01\x7F", U"\u00C7\u00A2\u03B1\u221A\u263A\u2302"},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(c.kind);
    screen.Feed(c.bytes);
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(screen.CharAt(0, static_cast<int>(i)), c.shown[i]) << fwp::TerminalKindName(c.kind) << " cell " << i;
    }
    // The cursor advances by characters, not bytes: eight UTF-8 bytes move it to column 3.
    EXPECT_EQ(screen.CursorPosition().column, static_cast<int>(c.shown.size()));
  }
}

TEST(TerminalScreen, CodePage437KeepsAsciiAsIs) {
  // Stops before 0x7F, which code page 437 shows as U+2302.
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(TerminalScreen::Cp437ToUnicode(static_cast<uint8_t>(b)), char32_t(b));
}

TEST(TerminalScreen, OutOfRangeCellsAreEmptyAndTextIsTrimmed) {
  TerminalScreen screen(TerminalKind::VtUtf8);
  // Row 3, column 5 leaves two empty lines and four leading blanks. The two blanks sent after x
  // are trimmed like cells never written.
  screen.Feed("\x1b[3;5Hx  ");
  EXPECT_EQ(screen.Text(), "\n\n    x\n");
  EXPECT_EQ(screen.CharAt(-1, 0), U' ');
  EXPECT_EQ(screen.CharAt(0, 80), U' ');
  EXPECT_EQ(screen.CharAt(25, 0), U' ');
  EXPECT_EQ(screen.EfiAttributeAt(25, 0), 0x07);
}

TEST(TerminalScreen, CursorVisibilityFollowsTheTerminal) {
  TerminalScreen screen(TerminalKind::Vt100);
  EXPECT_TRUE(screen.CursorPosition().visible);
  // Private mode 25 controls the cursor: "l" hides it and "h" shows it. The change reaches the
  // screen through libvterm's property callback.
  screen.Feed("\x1b[?25l");
  EXPECT_FALSE(screen.CursorPosition().visible);
  screen.Feed("\x1b[?25h");
  EXPECT_TRUE(screen.CursorPosition().visible);
}

}  // namespace
