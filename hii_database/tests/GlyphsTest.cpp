// The glyph store: the fill pattern, font merging, GetGlyph's width modes and non-spacing
// combination, GlyphToBlt, TestString, and keyboard layouts.
#include "HiiFixture.h"

namespace hiitest {
namespace {

// One slot for each 16-bit character value, so a character is its own index into either table.
constexpr size_t kSlots = 65536;

// Wraps the glyph calls so that a test can pass a string without its terminator and look at the
// results together. The raw table pointers let tests compare the store itself, beyond what a
// single lookup shows.
class GlyphsTest : public HiiTest {
 protected:
  // What one GetGlyph call gave back. The buffer is borrowed from the service and must not be
  // freed.
  struct Glyph {
    EFI_STATUS status;
    UINT8* buffer;
    UINT16 width;
    UINT16 index;
    UINT32 state;
  };
  // Index and state go in and come back changed, so they are copied into the result first. The
  // string dies on return, but the buffer points into the service's memory and stays usable.
  Glyph Get(std::u16string source, UINT16 index = 0, UINT32 state = 0) {
    source.push_back(0);
    Glyph g{};
    g.index = index;
    g.state = state;
    g.status = hii->GetGlyph(hii, source.data(), &g.index, &g.buffer, &g.width, &g.state);
    return g;
  }
  // The start of the narrow table (slot 0) and of the wide table, as GetGlyph hands them out.
  const UINT8* NarrowTable() { return Get(std::u16string(1, u'\0')).buffer; }
  const UINT8* WideTable() { return Get(std::u16string{WIDE_CHAR, 0}).buffer; }
  void Font(std::vector<EFI_NARROW_GLYPH> narrow, std::vector<EFI_WIDE_GLYPH> wide = {}) {
    Bytes font = FontPack(narrow, wide);
    Register(nullptr, {&font});
  }
  // firstMissing carries the start index in. It comes back as the index of the first character
  // without a glyph, or as the string length when none is missing.
  EFI_STATUS Test(std::u16string s, UINT32* firstMissing, UINT32* size) {
    s.push_back(0);
    return hii->TestString(hii, s.data(), firstMissing, size);
  }
};

bool IsFill(const UINT8* rows) {
  for (size_t r = 0; r < 19; ++r) {
    if (rows[r] != (r % 2 == 0 ? 0xAA : 0x55)) return false;
  }
  return true;
}

TEST_F(GlyphsTest, EveryEmptySlotShowsTheCheckerboard) {
  const UINT8* narrow = NarrowTable();
  const UINT8* wide = WideTable();
  // The wide table begins right after 65536 * 22 = 1,441,792 bytes of narrow glyphs. Later tests
  // rely on this to copy both tables as one range.
  EXPECT_EQ(wide, narrow + kSlots * sizeof(EFI_NARROW_GLYPH));  // two separate tables
  for (size_t c = 0; c < kSlots; ++c) {
    const UINT8* n = narrow + c * sizeof(EFI_NARROW_GLYPH);
    const UINT8* w = wide + c * sizeof(EFI_WIDE_GLYPH);
    // A narrow record is 2 bytes of character, 1 of attributes and 19 rows. A wide one has a
    // second column at byte 22 and three pad bytes from 41. An empty slot keeps character 0
    // although its rows are painted.
    ASSERT_TRUE(Get16(n) == 0 && n[2] == 0 && IsFill(n + 3)) << "narrow " << c;
    ASSERT_TRUE(Get16(w) == 0 && w[2] == 0 && IsFill(w + 3) && IsFill(w + 22)) << "wide " << c;
    ASSERT_TRUE(w[41] == 0 && w[42] == 0 && w[43] == 0) << "pad " << c;
  }
  // A missing glyph still moves the index on and returns width and buffer, so a caller can draw
  // the checkerboard and continue.
  Glyph g = Get(u"Ab", 0);
  EXPECT_EQ(g.status, EFI_NOT_FOUND);
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(g.index, 1);
  EXPECT_EQ(g.buffer, narrow + u'A' * sizeof(EFI_NARROW_GLYPH));
  // The odd starting value shows that size is left alone on failure.
  UINT32 first = 0, size = 0x5A5A;
  EXPECT_EQ(Test(u"Ab", &first, &size), EFI_NOT_FOUND);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(size, 0x5A5Au);
  EXPECT_EQ(Test(u"", &first, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
}

// The store, found as the pool block that holds the narrow table, holds byte for byte what a
// zero-filled store gets from writing the fill pattern into each slot's columns one byte at a time.
TEST_F(GlyphsTest, TheStoreHoldsTheBytesOfAByteAtATimeFill) {
  const fwp::Allocation* block = platform().Memory().Find(NarrowTable());
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(reinterpret_cast<const UINT8*>(block->address), NarrowTable());
  const size_t tables = kSlots * (sizeof(EFI_NARROW_GLYPH) + sizeof(EFI_WIDE_GLYPH));
  // The block must be larger than the 65536 * 66 = 4,325,376 bytes of glyphs, because the key
  // tables lie behind them. With no layout registered yet, that rest is expected to be zero.
  ASSERT_GT(block->size, tables);
  Bytes expected(block->size, 0);
  auto fill = [&](size_t at) {
    for (size_t row = 0; row < 19; ++row) expected[at + row] = (row & 1) == 0 ? 0xAA : 0x55;
  };
  for (size_t c = 0; c < kSlots; ++c) {
    fill(c * sizeof(EFI_NARROW_GLYPH) + offsetof(EFI_NARROW_GLYPH, GlyphCol1));
    const size_t wide = kSlots * sizeof(EFI_NARROW_GLYPH) + c * sizeof(EFI_WIDE_GLYPH);
    fill(wide + offsetof(EFI_WIDE_GLYPH, GlyphCol1));
    fill(wide + offsetof(EFI_WIDE_GLYPH, GlyphCol2));
  }
  const UINT8* store = NarrowTable();
  size_t firstDifference = 0;
  while (firstDifference < block->size && store[firstDifference] == expected[firstDifference]) ++firstDifference;
  EXPECT_EQ(firstDifference, block->size) << "the store differs first at byte " << firstDifference;
}

TEST_F(GlyphsTest, FontsFillOnlyEmptySlotsAndTheFirstGlyphWins) {
  const UINT8* narrow = NarrowTable();
  const UINT8* wide = WideTable();
  Bytes before(narrow, wide + kSlots * sizeof(EFI_WIDE_GLYPH));

  Font({Narrow(u'A', 0x18), Narrow(u'B', 0x24)}, {Wide(u'A', 0x0F, 0xF0)});
  Bytes after(narrow, wide + kSlots * sizeof(EFI_WIDE_GLYPH));
  std::vector<size_t> changed;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      // Turns a byte offset into a slot number, with wide slots counted on from 65536. Offset 1430
      // is 65 * 22 and gives 65, the narrow A; offset 1,441,792 + 65 * 44 gives 65601, the wide A.
      // Offsets rise, so comparing with the last entry is enough to list a slot once.
      size_t slot = i < kSlots * 22 ? i / 22 : kSlots + (i - kSlots * 22) / 44;
      if (changed.empty() || changed.back() != slot) changed.push_back(slot);
    }
  }
  EXPECT_EQ(changed, (std::vector<size_t>{u'A', u'B', kSlots + u'A'}));

  EFI_NARROW_GLYPH a = Narrow(u'A', 0x18);
  Glyph g = Get(u"A");
  EXPECT_EQ(g.status, EFI_SUCCESS);
  EXPECT_EQ(g.width, 8);
  EXPECT_EQ(Bytes(g.buffer, g.buffer + 22), Bytes(reinterpret_cast<UINT8*>(&a), reinterpret_cast<UINT8*>(&a) + 22));
  EXPECT_EQ(Get(u"\u00E9").status, EFI_NOT_FOUND);
  UINT32 first = 0, size = 0;
  EXPECT_EQ(Test(u"ABA", &first, &size), EFI_SUCCESS);
  // Three narrow records of 22 bytes each; the repeated A counts twice.
  EXPECT_EQ(size, 66u);
  EXPECT_EQ(first, 3u);

  // A later font, and a font that came with a package since removed, change nothing of A.
  Bytes other = FontPack({Narrow(u'A', 0xFF), Narrow(u'C', 0x42)});
  Bytes ifr = Ifr().FormSet(kFormSetGuid).EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&other, &ifr});
  ASSERT_EQ(hii->RemovePack(hii, handle), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A").buffer[3], 0x18);
  // C arrived with the removed package and stays: glyphs merged into the store outlive the handle
  // they came with.
  EXPECT_EQ(Get(u"C").status, EFI_SUCCESS);
}

TEST_F(GlyphsTest, WidthModes) {
  Font({Narrow(u'A', 0x11), Narrow(u'B', 0x22)}, {Wide(u'A', 0x33, 0x44)});
  const UINT8* narrow = NarrowTable();
  const UINT8* wide = WideTable();
  const char16_t W = WIDE_CHAR, N = NARROW_CHAR;
  // Each row is one lookup from a given index and state. A state of 0 means the mode is unknown,
  // so the lookup searches backwards for a control character; any other value is taken as it is,
  // even if the text before the index says otherwise.
  struct Case {
    std::u16string source;
    UINT16 index;
    UINT32 state;
    EFI_STATUS status;
    UINT16 width;
    UINT16 indexOut;
    UINT32 stateOut;
    char16_t slot;
    bool wideSlot;
  } cases[] = {
      {{W, u'A'}, 0, 0, EFI_SUCCESS, 16, 2, W, u'A', true},           // control consumed
      {{W, u'B'}, 0, 0, EFI_NOT_FOUND, 16, 2, W, u'B', true},         // no wide B
      {{N, u'A', u'B'}, 2, W, EFI_NOT_FOUND, 16, 3, W, u'B', true},   // state kept, no look back
      {{W, u'A', u'B'}, 2, 0, EFI_NOT_FOUND, 16, 3, W, u'B', true},   // state 0: looks back
      {{W, u'A', N, u'B'}, 2, W, EFI_SUCCESS, 8, 4, N, u'B', false},  // a control resets the state
      {{u'A', u'B'}, 1, 0, EFI_SUCCESS, 8, 2, 0, u'B', false},        // no control: narrow
      {{u'A'}, 0, N, EFI_SUCCESS, 8, 1, N, u'A', false},
  };
  for (const auto& c : cases) {
    Glyph g = Get(c.source, c.index, c.state);
    SCOPED_TRACE(testing::Message() << "source length " << c.source.size() << " index " << c.index);
    EXPECT_EQ(g.status, c.status);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.index, c.indexOut);
    EXPECT_EQ(g.state, c.stateOut);
    // The buffer must be the slot itself and not a copy, at 44 bytes for each wide slot and 22 for
    // each narrow one.
    EXPECT_EQ(g.buffer, c.wideSlot ? wide + c.slot * 44 : narrow + c.slot * 22);
  }
}

TEST_F(GlyphsTest, NonSpacingGlyphsCombineWithTheGlyphsAfterThem) {
  Font({Narrow(u'e', 0x10), Narrow(0x0301, 0x01, EFI_GLYPH_NON_SPACING), Narrow(0x0300, 0x80, EFI_GLYPH_NON_SPACING)},
       {Wide(u'e', 0x10, 0x20), Wide(0x0301, 0x01, 0x02, EFI_GLYPH_WIDE | EFI_GLYPH_NON_SPACING)});
  Bytes storeBefore(NarrowTable(), WideTable() + kSlots * 44);
  // The rows of all glyphs involved are ORed together: 0x01 with 0x10 gives 0x11, and adding 0x80
  // gives 0x91. indexOut stands behind the last glyph combined, so a character that ended the run
  // is left for the next lookup.
  struct Case {
    std::u16string source;
    UINT16 indexOut;
    uint8_t col1;
    int col2;  // -1: narrow
  } cases[] = {
      {u"\u0301e", 2, 0x11, -1},
      {u"\u0301\u0300e", 3, 0x91, -1},
      {u"\u0301", 1, 0x01, -1},           // nothing follows
      {u"\u0301\u00E9", 1, 0x01, -1},     // the next character has no glyph
      {u"\u0301\uFFF1e", 1, 0x01, -1},    // a width change ends it
      {u"\uFFF1\u0301e", 3, 0x11, 0x22},  // wide: both columns
  };
  for (const auto& c : cases) {
    Glyph g = Get(c.source);
    SCOPED_TRACE(testing::Message() << "case ending at " << c.indexOut);
    EXPECT_EQ(g.status, EFI_SUCCESS);
    EXPECT_EQ(g.index, c.indexOut);
    for (int r = 0; r < 19; ++r) ASSERT_EQ(g.buffer[3 + r], c.col1) << "row " << r;
    if (c.col2 >= 0) {
      EXPECT_EQ(g.width, 16);
      for (int r = 0; r < 19; ++r) ASSERT_EQ(g.buffer[22 + r], c.col2) << "row " << r;
    }
    // The result is a finished picture, so it no longer carries the non-spacing bit, even when the
    // mark stood alone.
    EXPECT_EQ(g.buffer[2] & EFI_GLYPH_NON_SPACING, 0);
  }
  EXPECT_EQ(Bytes(NarrowTable(), WideTable() + kSlots * 44), storeBefore);  // the stored glyphs are unchanged
}

TEST_F(GlyphsTest, GlyphToBltPaintsTheFirstColumnIntoAStrip) {
  EFI_NARROW_GLYPH glyph = Narrow(u'x', 0);
  glyph.GlyphCol1[0] = 0x80;
  glyph.GlyphCol1[1] = 0x01;
  glyph.GlyphCol1[18] = 0xFF;
  const EFI_UGA_PIXEL fg = {1, 2, 3, 0}, bg = {9, 9, 9, 0}, untouched = {0x77, 0x77, 0x77, 0x77};
  auto same = [](EFI_UGA_PIXEL a, EFI_UGA_PIXEL b) { return std::memcmp(&a, &b, 4) == 0; };

  // Room for ten glyphs side by side, each 8 pixels wide, which makes a row of the strip 80 pixels
  // long. One call paints only its own 8 pixels of each row.
  std::vector<EFI_UGA_PIXEL> blt(10 * 8 * 19, untouched);
  ASSERT_EQ(hii->GlyphToBlt(hii, reinterpret_cast<UINT8*>(&glyph), fg, bg, 10, 8, 19, blt.data()), EFI_SUCCESS);
  EXPECT_TRUE(same(blt[0], fg));
  for (int x = 1; x < 8; ++x) EXPECT_TRUE(same(blt[x], bg)) << x;
  EXPECT_TRUE(same(blt[8], untouched));  // the next glyph's place in the strip
  // Bit 7 is the leftmost pixel and bit 0 the rightmost, so 0x01 in row 1 lights pixel 7 of that
  // row.
  EXPECT_TRUE(same(blt[80 + 7], fg));
  EXPECT_TRUE(same(blt[80 + 6], bg));
  for (int x = 0; x < 8; ++x) EXPECT_TRUE(same(blt[18 * 80 + x], fg));

  // Wider than 8: only the rightmost 8 pixels can be foreground. Taller than 19: background.
  std::vector<EFI_UGA_PIXEL> wide(10 * 21, untouched);
  // With a width of 10, the glyph's 8 bits start at x = 2, and the two pixels before them get the
  // background colour.
  ASSERT_EQ(hii->GlyphToBlt(hii, reinterpret_cast<UINT8*>(&glyph), fg, bg, 1, 10, 21, wide.data()), EFI_SUCCESS);
  EXPECT_TRUE(same(wide[0], bg));
  EXPECT_TRUE(same(wide[1], bg));
  EXPECT_TRUE(same(wide[2], fg));  // bit 7
  for (int x = 0; x < 10; ++x) {
    EXPECT_TRUE(same(wide[18 * 10 + x], x < 2 ? bg : fg)) << x;
    EXPECT_TRUE(same(wide[19 * 10 + x], bg)) << x;
    EXPECT_TRUE(same(wide[20 * 10 + x], bg)) << x;
  }
  EXPECT_EQ(hii->GlyphToBlt(hii, nullptr, fg, bg, 1, 8, 19, wide.data()), EFI_INVALID_PARAMETER);
}

// The rows equal the fill pattern, but the character field is set, so only a check of that field
// can tell this glyph from an empty slot.
EFI_NARROW_GLYPH CheckerboardLookalike(char16_t c) {
  EFI_NARROW_GLYPH g = Narrow(c, 0);
  for (int r = 0; r < 19; ++r) g.GlyphCol1[r] = r % 2 == 0 ? 0xAA : 0x55;
  return g;
}

TEST_F(GlyphsTest, TestStringChecksEachCharacterInTheModeInForce) {
  // A glyph whose picture happens to be the checkerboard counts as missing for TestString.
  Font({Narrow(u'A', 0x18), Narrow(u'B', 0x18), CheckerboardLookalike(u'K')}, {Wide(u'C', 1, 2)});
  const char16_t W = WIDE_CHAR, N = NARROW_CHAR;
  struct Case {
    std::u16string text;
    UINT32 start;
    EFI_STATUS status;
    UINT32 firstMissing;
    // The size is the number of characters, controls left out, times the record size of the mode
    // in force at the end. A, W, C ends wide and gives 2 * 44 = 88; W, C, N, A ends narrow and
    // gives 2 * 22 = 44.
    UINT32 size;
  } cases[] = {
      {{u'A', W, u'B'}, 0, EFI_NOT_FOUND, 2, 0},
      {{u'A', W, u'C'}, 0, EFI_SUCCESS, 3, 88},
      {{W, u'C', N, u'A'}, 0, EFI_SUCCESS, 4, 44},
      {{W, u'C', u'A'}, 2, EFI_NOT_FOUND, 2, 0},  // the mode before the start counts
      {{u'A', u'K'}, 0, EFI_NOT_FOUND, 1, 0},
      {{u'A', u'B', u'A'}, 1, EFI_SUCCESS, 3, 44},
      {{W, N}, 0, EFI_SUCCESS, 2, 0},
  };
  for (const auto& c : cases) {
    UINT32 first = c.start, size = 0x5A5A;
    EXPECT_EQ(Test(c.text, &first, &size), c.status) << "case " << c.firstMissing;
    EXPECT_EQ(first, c.firstMissing);
    // On failure the size must keep its old value, so the 0 in the failing rows is not used.
    EXPECT_EQ(size, c.status == EFI_SUCCESS ? c.size : 0x5A5Au);
  }
  EXPECT_EQ(Get(u"K").status, EFI_SUCCESS);  // GetGlyph goes by UnicodeWeight

  UINT32 first = 4, size = 0;
  EXPECT_EQ(Test(u"AB", &first, &size), EFI_INVALID_PARAMETER);  // start past the end
  EXPECT_EQ(hii->TestString(nullptr, const_cast<CHAR16*>(u"A"), &first, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->TestString(hii, nullptr, &first, &size), EFI_INVALID_PARAMETER);
  UINT16 index = 0, width = 0;
  UINT32 state = 0;
  UINT8* buffer = nullptr;
  EXPECT_EQ(hii->GetGlyph(nullptr, const_cast<CHAR16*>(u"A"), &index, &buffer, &width, &state), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetGlyph(hii, const_cast<CHAR16*>(u"A"), &index, &buffer, &width, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(GlyphsTest, KeyboardLayoutsFirstForGoodThenLatest) {
  // The key tables follow the two glyph tables in the store; no member reads them back.
  const UINT8* firstLayout = NarrowTable() + kSlots * (22 + 44);
  // A layout takes 106 keys of 14 bytes, 1484 in all. The first layout registered stays in the
  // front table, and the one behind it is overwritten by each later layout.
  const UINT8* latestLayout = firstLayout + 106 * 14;
  auto key = [](const UINT8* table, uint32_t number) { return Get16(table + number * 14 + 4); };

  // Keys 10 to 12 get a, b and c, so key 11 reads b.
  KeyboardPack first(Keys(10, 3, u'a'));
  Register(nullptr, {&first.pack});
  EXPECT_EQ(key(firstLayout, 11), u'b');
  EXPECT_EQ(latestLayout[106 * 14], 1);  // loaded

  // Keys 104 and 105 get x and y; 105 is the last entry of the table, which checks its upper end.
  KeyboardPack second(Keys(104, 2, u'x'));
  Register(nullptr, {&second.pack});
  EXPECT_EQ(key(firstLayout, 11), u'b');
  EXPECT_EQ(key(latestLayout, 105), u'y');
  KeyboardPack third(Keys(0, 1, u'q'));
  Register(nullptr, {&third.pack});
  EXPECT_EQ(key(latestLayout, 0), u'q');
  EXPECT_EQ(key(latestLayout, 105), 0);  // replaced as a whole

  // A layout without keys still replaces the latest one, leaving it zeroed, while the first layout
  // keeps its keys.
  KeyboardPack empty({});
  Register(nullptr, {&empty.pack});
  EXPECT_EQ(Bytes(latestLayout, latestLayout + 106 * 14), Bytes(106 * 14, 0));
  EXPECT_EQ(key(firstLayout, 10), u'a');

  // The call succeeds but leaves both outputs as they were passed in, which the preset values make
  // visible.
  UINT16 count = 0x1111;
  EFI_KEY_DESCRIPTOR out{};
  out.Unicode = 0x2222;
  EXPECT_EQ(hii->GetKeyboardLayout(hii, &count, &out), EFI_SUCCESS);
  EXPECT_EQ(count, 0x1111);
  EXPECT_EQ(out.Unicode, 0x2222);
}

}  // namespace
}  // namespace hiitest
