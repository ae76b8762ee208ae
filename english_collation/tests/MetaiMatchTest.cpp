// MetaiMatch against the matching rules written out the obvious way (every split point of every
// '*' tried in turn): the same answer for every pattern and string of a table built from all the
// pattern elements, and an answer at all for patterns with many '*', where trying every split
// takes time exponential in their number.
#include <string>
#include <vector>

#include "FakeHii.h"

namespace {


// ---- the reference: the rules as written, '*' tried at every split point ----

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

bool ReferenceClass(char16_t c, const char16_t** pattern) {
  const char16_t* p = *pattern;
  char16_t previous = 0;
  for (;;) {
    char16_t member = *p++;
    if (member == 0 || member == u']') return false;
    if (member == u'-') {
      char16_t end = *p;
      if (end == 0 || end == u']') return false;
      if (Upper(c) >= Upper(previous) && Upper(c) <= Upper(end)) break;
      continue;
    }
    previous = member;
    if (Upper(member) == Upper(c)) break;
  }
  while (*p != u']') {
    if (*p == 0) return false;
    ++p;
  }
  *pattern = p + 1;
  return true;
}

bool Reference(const char16_t* s, const char16_t* p) {
  for (;;) {
    char16_t c = *p++;
    switch (c) {
      case 0:
        return *s == 0;
      case u'*':
        for (; *s != 0; ++s) {
          if (Reference(s, p)) return true;
        }
        break;
      case u'?':
        if (*s == 0) return false;
        ++s;
        break;
      case u'[':
        if (*s == 0 || !ReferenceClass(*s, &p)) return false;
        ++s;
        break;
      default:
        if (*s == 0 || Upper(*s) != Upper(c)) return false;
        ++s;
        break;
    }
  }
}

// Every sequence of up to `length` items drawn from `alphabet`.
std::vector<std::u16string> Sequences(const std::vector<std::u16string>& alphabet, size_t length) {
  std::vector<std::u16string> out = {u""};
  std::vector<std::u16string> last = {u""};
  for (size_t n = 0; n < length; ++n) {
    std::vector<std::u16string> next;
    for (const auto& prefix : last) {
      for (const auto& item : alphabet) next.push_back(prefix + item);
    }
    out.insert(out.end(), next.begin(), next.end());
    last = std::move(next);
  }
  return out;
}

class MetaiMatchTest : public collation_test::CollationFixture {};

TEST_F(MetaiMatchTest, AnswersAsTryingEverySplitPointDoes) {
  // Pattern elements: letters of both cases, '?', '*', classes and ranges, and classes the
  // pattern ends inside; strings over letters the classes do and do not hold.
  const std::vector<std::u16string> elements = {u"a", u"B", u"?", u"*", u"[ab]", u"[b-c]", u"[-a]", u"[a", u"[]"};
  const std::vector<std::u16string> letters = {u"a", u"A", u"b", u"c", u"-"};
  std::vector<std::u16string> patterns = Sequences(elements, 4);
  std::vector<std::u16string> strings = Sequences(letters, 4);
  size_t matches = 0;
  for (const auto& p : patterns) {
    for (const auto& s : strings) {
      bool expected = Reference(s.c_str(), p.c_str());
      matches += expected ? 1 : 0;
      ASSERT_EQ(Match(s, p), expected) << "string of " << s.size() << " against pattern of " << p.size()
                                       << " characters: " << std::string(p.begin(), p.end()) << " / "
                                       << std::string(s.begin(), s.end());
    }
  }
  // The table holds both answers in quantity, so an always-true or always-false match fails.
  EXPECT_GT(matches, patterns.size());
  EXPECT_LT(matches, patterns.size() * strings.size() / 2);
}

// Trying every split point of six '*' over sixty characters takes seconds, and every further '*'
// multiplies it; these must be answered at once.
TEST_F(MetaiMatchTest, ManyStarsAreAnsweredWithoutTryingEverySplit) {
  std::u16string sixty(60, u'a');
  EXPECT_FALSE(Match(sixty, u"*a*a*a*a*a*a*b"));
  EXPECT_TRUE(Match(sixty + u"b", u"*a*a*a*a*a*a*b"));
  std::u16string manyStars;
  for (int i = 0; i < 30; ++i) manyStars += u"*a";
  EXPECT_FALSE(Match(std::u16string(200, u'a'), manyStars + u"*b"));
  EXPECT_TRUE(Match(std::u16string(200, u'a'), manyStars + u"*"));
  EXPECT_FALSE(Match(std::u16string(29, u'a'), manyStars));
  EXPECT_FALSE(Match(std::u16string(200, u'a'), u"*[a-a]*?*[b]"));
}

}  // namespace
