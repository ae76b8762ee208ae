// The English collation members, case by case, on the protocol EnglishCollation installs.
#include <string>

#include "FakeHii.h"

namespace {


class CollationTest : public collation_test::CollationFixture {
 protected:
  INTN StriColl(std::u16string a, std::u16string b) { return uc_->StriColl(uc_, a.data(), b.data()); }
  std::u16string Upper(std::u16string s) {
    uc_->StrUpr(uc_, s.data());
    return s;
  }
  std::u16string Lower(std::u16string s) {
    uc_->StrLwr(uc_, s.data());
    return s;
  }
};

std::string Show(const std::u16string& s) {
  std::string out;
  for (CHAR16 c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "<U+%04X>", c);
      out += buf;
    }
  }
  return out;
}

TEST_F(CollationTest, SupportsEnglishOnly) {
  ASSERT_NE(uc_->SupportedLanguages, nullptr);
  EXPECT_STREQ(uc_->SupportedLanguages, "eng");
}

TEST_F(CollationTest, StriCollOrdersWithoutAsciiCase) {
  struct Case {
    std::u16string a, b;
    int sign;  // -1, 0, 1
  };
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"Hello World", u"hELLO wORLD", 0},
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},  // a prefix sorts first
      {u"abc", u"ab", 1},
      {u"", u"", 0},
      {u"", u"a", -1},
      {u"a", u"_", -1},                 // compared as capitals: 'A' (0x41) before '_' (0x5F)
      {u"\u00E9", u"\u00C9", 1},        // Latin-1 letters are not folded
      {u"\uFFFF", u"a", 1},             // characters compare as unsigned 16-bit values
      {u"[", u"{", -1},                 // punctuation around the letters stays itself
  };
  for (const Case& c : cases) {
    INTN r = StriColl(c.a, c.b);
    int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign) << Show(c.a) << " vs " << Show(c.b) << " gave " << r;
  }
  // The result is the difference of the first differing capitals.
  EXPECT_EQ(StriColl(u"ab", u"abc"), -0x43);
  EXPECT_EQ(StriColl(u"abd", u"ABB"), 2);
}

TEST_F(CollationTest, MetaiMatchCoversWildcardsClassesAndRanges) {
  struct Case {
    std::u16string string, pattern;
    bool matches;
  };
  const Case cases[] = {
      {u"FILE.TXT", u"*.txt", true},
      {u"FILE.TXT", u"f?le.*", true},
      {u"FILE.TXT", u"[a-f]ILE.TXT", true},
      {u"FILE", u"FILE?", false},
      {u"", u"", true},
      {u"A", u"", false},
      {u"", u"A", false},
      {u"", u"*", true},
      {u"any thing", u"*", true},
      {u"ac", u"a*c", true},  // '*' matches no characters too
      {u"abcbc", u"a*c", true},
      {u"abcd", u"a*c", false},
      {u"a.b.c", u"*.*.*", true},
      {u"x", u"?", true},
      {u"", u"?", false},
      {u"b", u"[abc]", true},
      {u"D", u"[abc]", false},
      {u"B", u"[a-c]", true},
      {u"m", u"[A-Z]", true},
      {u"\u00E9", u"[a-z]", false},  // no Latin-1 folding in classes either
      {u"", u"[a-f]", false},
      {u"a", u"[]a]", false},        // a class that starts with ']' matches nothing
      {u"-", u"[-a]", true},         // a leading '-' ranges from character 0
      {u"b", u"[-a]", false},
      {u"a", u"[a-]", true},         // matched before the incomplete range is reached
      {u"z", u"[a-]", false},        // a range without its upper end fails
      {u"d", u"[a-c-e]", true},      // the end of one range starts the next
      {u"c", u"[a-c]x", false},      // the rest of the pattern still has to match
      {u"cx", u"[a-c]x", true},
      // A class the pattern ends inside never matches, and nothing past the pattern is read.
      {u"a", u"[a", false},
      {u"a", u"[", false},
      {u"b", u"[a-", false},
      {u"ab", u"[a]*[", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.string, c.pattern), c.matches) << "'" << Show(c.string) << "' against '" << Show(c.pattern)
                                                     << "'";
  }
}

TEST_F(CollationTest, StrUprAndStrLwrConvertAsciiLettersInPlace) {
  struct Case {
    std::u16string input, upper, lower;
  };
  const Case cases[] = {
      {u"a\u00E91", u"A\u00E91", u"a\u00E91"},
      {u"MiXeD Case", u"MIXED CASE", u"mixed case"},
      {u"@[`{Az", u"@[`{AZ", u"@[`{az"},  // the neighbours of both letter ranges stay
      {u"\u00C9\u00E9\u0100", u"\u00C9\u00E9\u0100", u"\u00C9\u00E9\u0100"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Upper(c.input), c.upper) << Show(c.input);
    EXPECT_EQ(Lower(c.input), c.lower) << Show(c.input);
  }
  // Conversion stops at the terminator.
  std::u16string text = u"ab";
  text += u'\0';
  text += u"cd";
  uc_->StrUpr(uc_, text.data());
  EXPECT_EQ(text, std::u16string(u"AB\0cd", 5));
}

TEST_F(CollationTest, FatToStrWidensUpToSizeOrTheFirstZero) {
  struct Case {
    std::string fat;  // bytes, may hold 0
    UINTN size;
    std::u16string expected;
  };
  const Case cases[] = {
      {"ABCDE", 3, u"ABC"},
      {std::string("AB\0CD", 5), 10, u"AB"},
      {"ABC", 0, u""},
      {"\xE9\xFF", 2, u"\u00E9\u00FF"},  // bytes are code points, not sign-extended
  };
  for (const Case& c : cases) {
    std::string fat = c.fat;
    std::u16string out(16, u'#');
    uc_->FatToStr(uc_, c.size, fat.data(), out.data());
    std::u16string expected = c.expected;
    expected += u'\0';
    expected += std::u16string(16 - expected.size(), u'#');  // nothing written past the 0
    EXPECT_EQ(out, expected) << "size " << c.size;
  }
}

TEST_F(CollationTest, StrToFatUpcasesDropsSeparatorsAndReplacesIllegalCharacters) {
  struct Case {
    std::u16string string;
    UINTN size;
    std::string written;  // the bytes written; the rest of the buffer stays untouched
    bool replaced;
  };
  const Case cases[] = {
      {u"my file.tx", 8, "MYFILETX", false},
      {u"a+b", 8, "A_B", true},
      {u"\u00E9", 8, "\xC9", false},   // Latin-1 small letters become capitals
      {u"\u00FF", 8, "_", true},       // 0xFF has no capital in the table and is not legal
      {u"\u00F7", 8, "_", true},       // the division sign is not a letter
      {u"\u00D7", 8, "_", true},       // nor is the multiplication sign
      {u"\u0100", 8, "_", true},       // anything above U+00FF
      {u"\u4E2D", 8, "_", true},
      {u"", 8, "", false},
      {u"abcdef", 3, "ABC", false},    // size limits what is written
      {u" . a", 1, "A", false},        // skipped characters do not use up the size
      {u"+", 0, "", false},            // size 0 writes nothing and replaces nothing
      {u"{x}~!#$%&-()@`'^_\\", 32, "{X}~!#$%&-()@`'^_\\", false},
      {u"a*b?c", 8, "A_B_C", true},
  };
  for (const Case& c : cases) {
    std::u16string string = c.string;
    std::string fat(40, '\x7F');
    BOOLEAN replaced = uc_->StrToFat(uc_, string.data(), c.size, fat.data());
    std::string expected = c.written + std::string(40 - c.written.size(), '\x7F');
    EXPECT_EQ(fat, expected) << Show(c.string) << " size " << c.size;
    EXPECT_EQ(replaced == TRUE, c.replaced) << Show(c.string);
  }
}

}  // namespace
