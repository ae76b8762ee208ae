// Text output: the bytes each kind sends for text, box drawing and unknown characters, the
// driver's escape sequences, cursor tracking with wrap at 80 columns and the bottom row, and the
// failures (unsupported modes, attributes and positions; a serial write that fails).
#include "TerminalFixture.h"

namespace serial_terminal_test {
namespace {

// Kinds run from 0 to 3 in the order PC-ANSI, VT-100, VT-100+, VT-UTF8. Each call of Terminal()
// adds a new port and points port_ at it, so a test that loops over kinds gets a fresh terminal
// each round and Port() means the latest one.
class TextOutputTest : public SerialTerminalTest {
 protected:
  // A started child of the kind, with what Start sent forgotten.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Terminal(int kind) {
    port_ = &AddPort();
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. A failed start is recorded here and the function goes on.
    EXPECT_EQ(Start(*port_, kind), EFI_SUCCESS);
    port_->ClearSent();
    return TextOut(*port_);
  }
  // Dereferences port_, which is null until Terminal() has run, so a test must call Terminal()
  // first.
  FakeSerialPort& Port() { return *port_; }
  FakeSerialPort* port_ = nullptr;
};

// Starts the child directly, not through Terminal(), which would drop the very bytes compared
// here.
TEST_F(TextOutputTest, StartSendsResetAndModeSequences) {
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(KindLabel(kind));
    FakeSerialPort& port = AddPort(kind);
    ASSERT_EQ(Start(port, kind), EFI_SUCCESS);
    EXPECT_EQ(port.Sent(), StartSequence());
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TextOut(port);
    ASSERT_NE(out, nullptr);
    // MaxMode is a count, not the highest number: 1 means that mode 0 is the only valid one.
    EXPECT_EQ(out->Mode->MaxMode, 1);
    EXPECT_EQ(out->Mode->Mode, 0);
    EXPECT_EQ(out->Mode->Attribute, 7);
    EXPECT_EQ(out->Mode->CursorColumn, 0);
    EXPECT_EQ(out->Mode->CursorRow, 0);
    EXPECT_TRUE(out->Mode->CursorVisible);
  }
}

// bytes and warning are both indexed by kind. A warning does not cut the string short: each
// unknown character goes out as '?' and the rest follows, as in "?[2J" for the text ESC [2J.
struct CharacterCase {
  const char* name;
  std::u16string text;
  std::string bytes[4];  // PC-ANSI, VT-100, VT-100+, VT-UTF8
  bool warning[4];
};

// The first three kinds send one byte for each character, translated or replaced by '?'. VT-UTF8
// encodes each UTF-16 unit by itself: U+2554 becomes E2 95 94, and the lone surrogate D83D becomes
// ED A0 BD with no warning.
TEST_F(TextOutputTest, CharactersInEachDialect) {
  const CharacterCase cases[] = {
      {"ascii", u"AB", {"AB", "AB", "AB", "AB"}, {false, false, false, false}},
      {"double corner", u"\u2554", {"\xC9", "/", "/", "\xE2\x95\x94"}, {false, false, false, false}},
      {"right arrow", u"\u2192", {">", ">", ">", "\xE2\x86\x92"}, {false, false, false, false}},
      {"light shade", u"\u2591", {"\xB0", "+", "+", "\xE2\x96\x91"}, {false, false, false, false}},
      {"up triangle", u"\u25B2", {"\x1E", "^", "^", "\xE2\x96\xB2"}, {false, false, false, false}},
      {"e acute", u"\u00E9", {"?", "?", "?", "\xC3\xA9"}, {true, true, true, false}},
      {"l stroke", u"\u0141", {"?", "?", "?", "\xC5\x81"}, {true, true, true, false}},
      {"caller's ESC", u"\x1b[2J", {"?[2J", "?[2J", "?[2J", "\x1b[2J"}, {true, true, true, false}},
      {"DEL counts as printable", u"\x7f", {"\x7f", "\x7f", "\x7f", "\x7f"}, {false, false, false, false}},
      {"controls", u"a\tb\r\n\b", {"a\tb\r\n\b", "a\tb\r\n\b", "a\tb\r\n\b", "a\tb\r\n\b"},
       {false, false, false, false}},
      {"other control", u"\x07", {"?", "?", "?", "\x07"}, {true, true, true, false}},
      {"surrogate unit", u"\xD83D", {"?", "?", "?", "\xED\xA0\xBD"}, {true, true, true, false}},
      {"0x21xx not in the map", u"\u2122", {"?", "?", "?", "\xE2\x84\xA2"}, {true, true, true, false}},
  };
  for (int kind = 0; kind < 4; ++kind) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(kind);
    ASSERT_NE(out, nullptr);
    for (const CharacterCase& c : cases) {
      SCOPED_TRACE(std::string(KindLabel(kind)) + ": " + c.name);
      Port().ClearSent();
      // A mutable copy, since c is const and OutputString takes a non-const pointer. Its size also
      // gives the expected number of writes: one unit that becomes three UTF-8 bytes still counts
      // as one write.
      std::u16string text = c.text;
      EXPECT_EQ(out->OutputString(out, text.data()), c.warning[kind] ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS);
      EXPECT_EQ(Port().Sent(), c.bytes[kind]);
      // One serial write per character.
      EXPECT_EQ(Port().Writes().size(), text.size());
    }
  }
}

// TestString refuses what OutputString would replace: on the byte dialects U+00E9, ESC and U+2122
// give EFI_UNSUPPORTED here, but '?' and a warning there. DEL passes in both.
TEST_F(TextOutputTest, TestStringAcceptsWhatEachDialectCanShow) {
  struct Case {
    std::u16string text;
    bool byteDialects;  // accepted on PC-ANSI, VT-100, VT-100+
  } cases[] = {
      {u"plain \t\r\n", true}, {u"\u2591\u2554\u2190", true}, {u"\u00E9", false}, {u"\x1b", false},
      {u"\u2122", false},      {u"\x7f", true},
  };
  for (int kind = 0; kind < 4; ++kind) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(kind);
    for (auto& c : cases) {
      // VT-UTF8 accepts every text of the table, so one flag for the three byte dialects is
      // enough.
      bool accepted = kind == 3 || c.byteDialects;
      EXPECT_EQ(out->TestString(out, c.text.data()), accepted ? EFI_SUCCESS : EFI_UNSUPPORTED)
          << KindLabel(kind) << " text " << fwp::Utf16ToUtf8(c.text);
    }
    // The port was cleared by Terminal() and not since, so this one check covers all the texts of
    // the kind.
    EXPECT_EQ(Port().Sent(), "") << "TestString sends nothing";
  }
}

// Positions are zero-based, columns 0 to 79 and rows 0 to 24. Of 81 characters from (0, 0), the
// 80th fills column 79 and moves the cursor to column 0 of row 1, and the 81st leaves it at column
// 1. On row 24 a wrap resets the column but the row stays.
TEST_F(TextOutputTest, CursorFollowsEveryCharacter) {
  struct Case {
    const char* name;
    int column, row;
    std::u16string text;
    int endColumn, endRow;
  } cases[] = {
      {"two characters", 0, 0, u"AB", 2, 0},
      {"last column wraps", 79, 3, u"x", 0, 4},
      {"bottom-right corner stays on the last row", 79, 24, u"x", 0, 24},
      {"backspace", 5, 2, u"\b", 4, 2},
      {"backspace in column 0", 0, 2, u"\b", 0, 2},
      {"line feed", 7, 3, u"\n", 7, 4},
      {"line feed on the last row", 7, 24, u"\n", 7, 24},
      {"carriage return", 40, 1, u"\r", 0, 1},
      {"tab counts one column", 3, 0, u"\t", 4, 0},
      {"replaced character counts", 3, 0, u"\u00E9", 4, 0},
      {"translated character counts", 3, 0, u"\u2500", 4, 0},
      {"81 characters wrap once", 0, 0, std::u16string(81, u'a'), 1, 1},
  };
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT, because the end position means nothing if the start was not reached.
    ASSERT_EQ(out->SetCursorPosition(out, c.column, c.row), EFI_SUCCESS);
    // The status is left unchecked: the U+00E9 case returns a warning on this PC-ANSI terminal,
    // and only the cursor matters here.
    out->OutputString(out, c.text.data());
    EXPECT_EQ(out->Mode->CursorColumn, c.endColumn);
    EXPECT_EQ(out->Mode->CursorRow, c.endRow);
  }
}

// Bit 3 of the attribute picks [1m or [0m, bits 0-2 the foreground and bits 4-6 the background.
// Blue is 1 and red 4 in the attribute but the other way round in the sequences. So 0x4E gives
// [1m, then foreground 6 as [33m and background 4 as [41m.
TEST_F(TextOutputTest, AttributesAreThreeSequencesAndKeepTheCursor) {
  struct Case {
    UINTN attribute;
    std::string bytes;
  } cases[] = {
      {0x07, Esc("[0m") + Esc("[37m") + Esc("[40m")}, {0x1F, Esc("[1m") + Esc("[37m") + Esc("[44m")},
      {0x4E, Esc("[1m") + Esc("[33m") + Esc("[41m")}, {0x70, Esc("[0m") + Esc("[30m") + Esc("[47m")},
      {0x23, Esc("[0m") + Esc("[36m") + Esc("[42m")}, {0x5D, Esc("[1m") + Esc("[35m") + Esc("[45m")},
  };
  for (int kind = 0; kind < 4; ++kind) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(kind);
    // Away from the origin, so that a cursor reset to (0, 0) would show, as would one moved by the
    // printable characters inside a sequence, such as "[37m".
    out->SetCursorPosition(out, 10, 5);
    for (auto& c : cases) {
      SCOPED_TRACE(c.attribute);
      Port().ClearSent();
      EXPECT_EQ(out->SetAttribute(out, c.attribute), EFI_SUCCESS);
      EXPECT_EQ(Port().Sent(), c.bytes) << KindLabel(kind);
      EXPECT_EQ(out->Mode->Attribute, static_cast<INT32>(c.attribute));
      EXPECT_EQ(out->Mode->CursorColumn, 10);
      EXPECT_EQ(out->Mode->CursorRow, 5);
    }
  }
}

// The sequence is one-based, row first, with at least two digits: column 79, row 24 is sent as
// [25;80H and column 8, row 0 as [01;09H.
TEST_F(TextOutputTest, CursorPositionClearAndMode) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(3);
  EXPECT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(Port().Sent(), Esc("[25;80H"));
  EXPECT_EQ(out->Mode->CursorColumn, 79);
  EXPECT_EQ(out->Mode->CursorRow, 24);
  Port().ClearSent();
  EXPECT_EQ(out->SetCursorPosition(out, 8, 0), EFI_SUCCESS);
  EXPECT_EQ(Port().Sent(), Esc("[01;09H"));

  Port().ClearSent();
  // Erasing is followed by an explicit move home, and the tracked position must follow it: the
  // column was 8 before this call.
  EXPECT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(Port().Sent(), Esc("[2J") + Esc("[01;01H"));
  EXPECT_EQ(out->Mode->CursorColumn, 0);
  EXPECT_EQ(out->Mode->CursorRow, 0);

  Port().ClearSent();
  // Mode 0 is already current, yet the whole sequence is sent again, with a clear and a move home
  // on both sides of the mode sequence.
  EXPECT_EQ(out->SetMode(out, 0), EFI_SUCCESS);
  EXPECT_EQ(Port().Sent(), Esc("[2J") + Esc("[01;01H") + Esc("[=3h") + Esc("[2J") + Esc("[01;01H"));

  UINTN columns = 0, rows = 0;
  EXPECT_EQ(out->QueryMode(out, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(out->EnableCursor(out, TRUE), EFI_SUCCESS);
}

TEST_F(TextOutputTest, UnsupportedRequestsSendNothing) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(0);
  // Values unlike those after a start, so that a refused call that reset the state would be
  // noticed at the end.
  out->SetCursorPosition(out, 3, 4);
  out->SetAttribute(out, 0x1F);
  Port().ClearSent();
  // Neither 0 nor the real 80 and 25, so any write to the outputs by the refused query shows.
  UINTN columns = 7, rows = 9;
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(columns, 7u);
  EXPECT_EQ(rows, 9u);
  EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);
  // 0x80 is the first value beyond the seven colour bits. Likewise column 80 and row 25 below are
  // the first positions off the screen.
  EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 0, 25), EFI_UNSUPPORTED);
  EXPECT_EQ(out->EnableCursor(out, FALSE), EFI_UNSUPPORTED);
  // Checked once after all six refused calls, as none of them may send a byte.
  EXPECT_EQ(Port().Sent(), "");
  EXPECT_EQ(out->Mode->Attribute, 0x1F);
  EXPECT_EQ(out->Mode->CursorColumn, 3);
  EXPECT_EQ(out->Mode->CursorRow, 4);
  EXPECT_TRUE(out->Mode->CursorVisible);
}

TEST_F(TextOutputTest, ResetKeepsForegroundAndClearsBackground) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(1);
  out->SetAttribute(out, 0x1F);
  Port().ClearSent();
  // A baseline, so that only resets made from here on count, whatever the start did.
  int resetsBefore = Port().resetCalls;
  EXPECT_EQ(out->Reset(out, FALSE), EFI_SUCCESS);
  // 0x1F loses its background bits and becomes 0x0F: bright white on black. These three sequences
  // come before the full mode sequence.
  EXPECT_EQ(Port().Sent(), Esc("[1m") + Esc("[37m") + Esc("[40m") + Esc("[2J") + Esc("[01;01H") + Esc("[=3h") +
                               Esc("[2J") + Esc("[01;01H"));
  EXPECT_EQ(out->Mode->Attribute, 0x0F);
  EXPECT_EQ(Port().resetCalls, resetsBefore) << "only an extended reset resets the device";

  statusCodes().Clear();
  EXPECT_EQ(out->Reset(out, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Port().resetCalls, resetsBefore + 1);
  EXPECT_EQ(Reports(0x01040001).size(), 1u);
}

// An extended reset goes to the device before it sends text, so a device failure ends it with the
// port still silent.
TEST_F(TextOutputTest, ExtendedResetWithFailingDeviceReturnsItsStatus) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(0);
  // Set after Terminal(), so the fault meets this reset and not the start.
  Port().resetStatus = EFI_DEVICE_ERROR;
  statusCodes().Clear();
  EXPECT_EQ(out->Reset(out, TRUE), EFI_DEVICE_ERROR);
  EXPECT_EQ(Port().Sent(), "") << "nothing is sent after the device failed";
  auto errors = Reports(0x01040006);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, 0x40000002u);
}

TEST_F(TextOutputTest, FailedWriteEndsTheStringWithDeviceError) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Terminal(0);
  statusCodes().Clear();
  // "A" goes out, "B" fails and "C" is not sent, which leaves the cursor at column 1.
  Port().writesBeforeFailure = 1;
  std::u16string text = u"ABC";
  EXPECT_EQ(out->OutputString(out, text.data()), EFI_DEVICE_ERROR);
  EXPECT_EQ(Port().Sent(), "A");
  EXPECT_EQ(out->Mode->CursorColumn, 1) << "the failed character does not move the cursor";
  auto errors = Reports(0x01040008);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, 0x40000002u);
  // The report carries the child's path as its data, after the 20-byte header.
  std::vector<uint8_t> childPath = TerminalPath(Port().Path(), 0);
  // The exact size is asserted first, so that the comparison below stays inside the report's data.
  ASSERT_EQ(errors[0].data.size(), 20 + childPath.size());
  EXPECT_TRUE(fwp::testing::SameBytes(childPath, errors[0].data.data() + 20, childPath.size()));

  // Members that write through OutputString turn its failure into EFI_DEVICE_ERROR.
  struct Case {
    const char* name;
    // The lambdas capture `out` by reference and run in the loop below, after the failure has been
    // set up for each.
    std::function<EFI_STATUS()> call;
  } cases[] = {
      {"SetAttribute", [&] { return out->SetAttribute(out, 0x1F); }},
      {"ClearScreen", [&] { return out->ClearScreen(out); }},
      {"SetCursorPosition", [&] { return out->SetCursorPosition(out, 1, 1); }},
      {"SetMode", [&] { return out->SetMode(out, 0); }},
      {"Reset", [&] { return out->Reset(out, FALSE); }},
  };
  for (auto& c : cases) {
    // With 0 the very next write fails. It is set for each case, so none depends on what the one
    // before left behind.
    Port().writesBeforeFailure = 0;
    EXPECT_EQ(c.call(), EFI_DEVICE_ERROR) << c.name;
  }
  // 7 is the value from the start. The later Reset keeps the foreground, so it could not have
  // hidden a stored 0x1F: that would have become 0x0F.
  EXPECT_EQ(out->Mode->Attribute, 7) << "a failed SetAttribute leaves the attribute";
}

}  // namespace
}  // namespace serial_terminal_test
