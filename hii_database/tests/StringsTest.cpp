// Reading strings: languages, language choice, raw and cooked forms, token 0, strings found
// through another package's form set, and GetLine's line breaking.
#include "HiiFixture.h"

namespace hiitest {
namespace {

using StringsTest = HiiTest;

// A pack's language string is a run of three-letter codes: in "engfra", eng is the primary
// language and fra the secondary one. The primary list joins the first codes in pack order, which
// is why eng and spa come back as "engspa" with no separator and without fra.
TEST_F(StringsTest, PrimaryAndSecondaryLanguages) {
  Bytes strings = StringList({StringPack(u"engfra", u"English").Build(), StringPack(u"spa", u"Espanol").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});

  EFI_STRING list = nullptr;
  ASSERT_EQ(hii->GetPrimaryLanguages(hii, handle, &list), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(list), u"engspa");
  // The call hands out a pool buffer that belongs to the caller, so each successful query here is
  // paired with a FreePool.
  bs()->FreePool(list);

  struct Case {
    // The lookup key is compared with the packs' first codes exactly as given: "ENG" finds
    // nothing, although GetString accepts that spelling. A pack with no secondary codes, such as
    // spa, still yields an allocated empty string that has to be freed.
    const char16_t* primary;
    const char16_t* secondary;  // null: nothing written
  } cases[] = {{u"eng", u"fra"}, {u"spa", u""}, {u"deu", nullptr}, {u"ENG", nullptr}};
  for (const auto& c : cases) {
    // The marker pointer shows whether the call wrote its output. A language with no pack also
    // returns EFI_SUCCESS, so the status alone does not tell a caller that there is a buffer to
    // read or free.
    EFI_STRING out = reinterpret_cast<EFI_STRING>(0x1234);
    ASSERT_EQ(hii->GetSecondaryLanguages(hii, handle, const_cast<CHAR16*>(c.primary), &out), EFI_SUCCESS);
    if (c.secondary == nullptr) {
      EXPECT_EQ(out, reinterpret_cast<EFI_STRING>(0x1234)) << fwp::Utf16ToUtf8(c.primary);
    } else {
      EXPECT_EQ(std::u16string(out), c.secondary);
      bs()->FreePool(out);
    }
  }

  EXPECT_EQ(hii->GetPrimaryLanguages(nullptr, handle, &list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetPrimaryLanguages(hii, 9, &list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetSecondaryLanguages(hii, 9, const_cast<CHAR16*>(u"eng"), &list), EFI_INVALID_PARAMETER);
}

// Having no strings is not an error for the language list: the caller still gets an allocated
// buffer, holding only the terminator. Reading a string does fail, and with EFI_NOT_FOUND even for
// token 0, so there is no empty string list to fetch.
TEST_F(StringsTest, AHandleWithoutStringsHasAnEmptyLanguageList) {
  Bytes ifr = Ifr().FormSet(kFormSetGuid).EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&ifr});
  EFI_STRING list = nullptr;
  ASSERT_EQ(hii->GetPrimaryLanguages(hii, handle, &list), EFI_SUCCESS);
  EXPECT_EQ(list[0], 0);
  bs()->FreePool(list);
  std::u16string s;
  EXPECT_EQ(String(handle, 2, &s), EFI_NOT_FOUND);
  EXPECT_EQ(String(handle, 0, &s), EFI_NOT_FOUND);
}

TEST_F(StringsTest, TheLanguageComesFromTheArgumentOrLang) {
  // A list's first code is compared in lower case ("ENG" matches eng), a later code as stored:
  // "FRA" in the first pack does not match fra.
  Bytes strings = StringList({StringPack(u"spaFRA", u"Espanol").Add(u"Hola").Build(),
                              StringPack(u"ENG", u"English").Add(u"Hello").Build(),
                              StringPack(u"fra", u"Francais").Add(u"Bonjour").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  struct Case {
    const char16_t* argument;
    const char* lang;  // the "Lang" variable, null when absent
    // The rows fix the order of choice: the argument, then "Lang" if the argument is null, then
    // the first pack. With argument deu and Lang eng the result is "Hola", not "Hello": an
    // argument that matches no pack goes straight to the first pack without trying Lang. Partial
    // codes such as "e" or overlong ones such as "engl" match nothing either.
    const char16_t* expected;
  } cases[] = {
      {nullptr, nullptr, u"Hola"},   {nullptr, "eng", u"Hello"}, {nullptr, "fra", u"Bonjour"},
      {nullptr, "engl", u"Hola"},    {u"ENG", "fra", u"Hello"},  {u"fra", nullptr, u"Bonjour"},
      {u"FRA", nullptr, u"Bonjour"}, {u"SPA", nullptr, u"Hola"}, {u"deu", "eng", u"Hola"},
      {u"e", nullptr, u"Hola"},
  };
  for (const auto& c : cases) {
    if (c.lang != nullptr) {
      // The variable's data is the bare letters without a terminating zero, so a reader has to
      // rely on the variable's size.
      SetVariable(u"Lang", EFI_GLOBAL_VARIABLE, Bytes(c.lang, c.lang + std::strlen(c.lang)));
    } else {
      // Setting the variable with size 0 deletes it. Otherwise the value from a preceding row
      // would still decide the rows that expect no Lang.
      platform().Variables().Set(u"Lang", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
    }
    std::u16string s;
    EXPECT_EQ(String(handle, 2, &s, c.argument), EFI_SUCCESS);
    EXPECT_EQ(s, c.expected) << (c.argument ? fwp::Utf16ToUtf8(c.argument) : "-") << " / " << (c.lang ? c.lang : "-");
  }
}

TEST_F(StringsTest, RawKeepsGlyphControlsAndSizesAreInBytes) {
  // The control character sits between two letters, so removing it changes both the text and the
  // size. Raw is four units with the terminator, 8 bytes; cooked is three units, 6 bytes.
  std::u16string text = u"A";
  text += NARROW_CHAR;
  text += u"B";
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(text).Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});

  CHAR16 buffer[8] = {};
  UINTN length = sizeof buffer;
  ASSERT_EQ(hii->GetString(hii, handle, 2, TRUE, nullptr, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::u16string(buffer), text);
  // The length is both input and output. After the raw read it holds 8, so the full capacity has
  // to be put back before the next call.
  length = sizeof buffer;
  ASSERT_EQ(hii->GetString(hii, handle, 2, FALSE, nullptr, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(buffer), u"AB");
  length = 6;  // enough for the cooked result, but the raw size is asked for
  EXPECT_EQ(hii->GetString(hii, handle, 2, FALSE, nullptr, &length, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);
  // A null buffer makes the call a size query: even with a claimed capacity of 100 bytes it
  // reports EFI_BUFFER_TOO_SMALL and the raw size.
  length = 100;
  EXPECT_EQ(hii->GetString(hii, handle, 2, FALSE, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);
}

// Token 0 copies the string list byte for byte. The language plays no part in that: deu has no
// pack here, yet the call succeeds. The first call fails on purpose, and the size it leaves in
// length is what lets the second one pass.
TEST_F(StringsTest, TokenZeroIsTheWholeListAndOtherTokensAreBounded) {
  Bytes pack = StringPack(u"eng", u"English").Add(u"x").Build();
  Bytes strings = StringList({pack});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  UINTN length = 10;
  // The 0xEE fill proves that the zero bytes at the end of the list are really copied and were not
  // in the buffer beforehand.
  Bytes out(strings.size(), 0xEE);
  EXPECT_EQ(hii->GetString(hii, handle, 0, TRUE, const_cast<CHAR16*>(u"deu"), &length,
                           reinterpret_cast<CHAR16*>(out.data())),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, strings.size());
  EXPECT_EQ(hii->GetString(hii, handle, 0, TRUE, const_cast<CHAR16*>(u"deu"), &length,
                           reinterpret_cast<CHAR16*>(out.data())),
            EFI_SUCCESS);
  EXPECT_EQ(out, strings);
  EXPECT_EQ(Bytes(out.end() - 22, out.end()), Bytes(22, 0));

  std::u16string s;
  EXPECT_EQ(String(handle, 2, &s), EFI_SUCCESS);
  // The pack's last token is 2, so 3 is the first one out of range. A bad token in a package that
  // has strings gives EFI_INVALID_PARAMETER, unlike the EFI_NOT_FOUND of a package with none.
  EXPECT_EQ(String(handle, 3, &s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(String(handle, 0xFFFF, &s), EFI_INVALID_PARAMETER);
  // With a null buffer a valid request would answer EFI_BUFFER_TOO_SMALL, so these results show
  // that the protocol pointer and the handle are checked before the size.
  length = 100;
  EXPECT_EQ(hii->GetString(nullptr, handle, 2, TRUE, nullptr, &length, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetString(hii, 5, 2, TRUE, nullptr, &length, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(StringsTest, FormsAloneReadTheStringsOfThePackageRegisteredUnderTheirGuid) {
  Bytes first = StringList({StringPack(u"eng", u"English").Add(u"old").Build()});
  Bytes second = StringList({StringPack(u"eng", u"English").Add(u"new").Build()});
  Bytes unrelated = StringList({StringPack(u"eng", u"English").Add(u"other").Build()});
  EFI_HII_HANDLE a = Register(&kOtherGuid, {&first});
  EFI_HII_HANDLE b = Register(&kOtherGuid, {&second});
  // This package is registered after the two candidates but under another GUID, so reading "new"
  // below proves that the GUID is matched and not just the latest strings taken.
  Register(&kStoreGuid, {&unrelated});
  // Forms whose form set GUID differs from the GuidId they are registered under.
  Bytes ifr = Ifr().FormSet(kFormSetGuid).EndFormSet().Pack();
  EFI_HII_HANDLE forms = Register(&kOtherGuid, {&ifr});
  ASSERT_NE(forms, 0);
  std::u16string s;
  ASSERT_EQ(String(forms, 2, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"new");  // the last matching entry wins

  // A string added through the forms handle lands in that package.
  STRING_REF token = 0;
  ASSERT_EQ(hii->NewString(hii, const_cast<CHAR16*>(u"eng"), forms, &token, const_cast<CHAR16*>(u"via forms")),
            EFI_SUCCESS);
  // The target package already holds token 2, so the new string gets 3. The package behind a
  // shares the GUID but stays unchanged, and token 3 remains out of range there.
  EXPECT_EQ(token, 3);
  ASSERT_EQ(String(b, 3, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"via forms");
  EXPECT_EQ(String(a, 3, &s), EFI_INVALID_PARAMETER);

  // Forms registered under their own GUID, or under one that no package has, keep their own.
  Bytes lonely = Ifr().FormSet(kFormSetGuid).EndFormSet().Pack();
  EFI_HII_HANDLE own = Register(&kFormSetGuid, {&lonely});
  EXPECT_EQ(String(own, 2, &s), EFI_NOT_FOUND);
}

// Holds one English pack for the line tests: token 2 is a 15-character sentence with spaces at 5
// and 11, token 3 is 20 characters without a space, and token 4 is 40000 characters, too long for
// a 16-bit byte count.
class GetLineTest : public HiiTest {
 protected:
  void SetUp() override {
    HiiTest::SetUp();
    std::u16string noSpace(20, u'x');
    std::u16string huge(40000, u'y');
    strings = StringList({StringPack(u"eng", u"English").Add(u"Hello world foo").Add(noSpace).Add(huge).Build()});
    handle = Register(&kFormSetGuid, {&strings});
  }
  // Runs GetLine on a fresh buffer. The index is passed through and may be advanced, length is a
  // capacity in bytes, and width counts characters. The text in out changes only on success, while
  // lengthOut receives the length whatever the status.
  EFI_STATUS Line(STRING_REF token, UINT16* index, UINT16 width, std::u16string* out, UINT16 length = 200,
                  const char16_t* language = u"eng", UINT16* lengthOut = nullptr) {
    // Rounding up by one unit keeps the buffer at least as large as an odd byte length: 23 gives
    // 12 units, or 24 bytes.
    std::vector<char16_t> buffer(length / 2 + 1, u'#');
    UINT16 l = length;
    EFI_STATUS status =
        hii->GetLine(hii, handle, token, index, width, const_cast<CHAR16*>(language), &l, buffer.data());
    if (status == EFI_SUCCESS) out->assign(buffer.data());
    if (lengthOut != nullptr) *lengthOut = l;
    return status;
  }
  Bytes strings;
  EFI_HII_HANDLE handle = 0;
};

TEST_F(GetLineTest, BreaksAtTheLastSpaceAndStopsWhenTheRestFits) {
  UINT16 index = 0;
  std::u16string line;
  // The break is sought among the first width + 1 characters. With width 11 the space at 11 still
  // counts, so the line is 11 characters long and the index moves past the space to 12. With width
  // 10 the last usable space is at 5, giving "Hello" and index 6.
  ASSERT_EQ(Line(2, &index, 11, &line), EFI_SUCCESS);
  EXPECT_EQ(line, u"Hello world");
  EXPECT_EQ(index, 12);
  ASSERT_EQ(Line(2, &index, 11, &line), EFI_SUCCESS);
  EXPECT_EQ(line, u"foo");
  // The index does not move when the rest fits on the line, so an unchanged index marks the last
  // line.
  EXPECT_EQ(index, 12);
  index = 0;
  ASSERT_EQ(Line(2, &index, 10, &line), EFI_SUCCESS);
  EXPECT_EQ(line, u"Hello");
  EXPECT_EQ(index, 6);
}

TEST_F(GetLineTest, ReportsTheLengthOnlyWhenTooSmall) {
  UINT16 index = 0, length = 0;
  std::u16string line;
  EXPECT_EQ(Line(2, &index, 11, &line, 23, u"eng", &length), EFI_BUFFER_TOO_SMALL);
  // "Hello world" needs 11 characters plus a terminator, 24 bytes. A failed call leaves the index
  // alone, so the caller can retry with a larger buffer.
  EXPECT_EQ(length, 24);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Line(2, &index, 11, &line, 24, u"eng", &length), EFI_SUCCESS);
  EXPECT_EQ(length, 24);
  index = 12;
  EXPECT_EQ(Line(2, &index, 11, &line, 7, u"eng", &length), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8);
}

TEST_F(GetLineTest, OutOfRangeRequestsEndWithoutReadingPastTheString) {
  std::u16string line;
  UINT16 index = 0;
  // No space among the first width + 1 characters: the line breaks at the width.
  ASSERT_EQ(Line(3, &index, 8, &line), EFI_SUCCESS);
  EXPECT_EQ(line, u"xxxxxxxx");
  // There is no space to skip here, so the index advances by exactly the width.
  EXPECT_EQ(index, 8);
  index = 15;  // at the end: an empty line
  ASSERT_EQ(Line(2, &index, 11, &line), EFI_SUCCESS);
  EXPECT_EQ(line, u"");
  EXPECT_EQ(index, 15);
  index = 16;  // past the end
  EXPECT_EQ(Line(2, &index, 11, &line), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 16);
  // Index 0 is valid for both remaining calls, so their errors come from elsewhere: the fixture's
  // tokens end at 4, and a 40000-character line needs 40001 * 2 = 80002 bytes, above the 65535
  // limit.
  index = 0;
  EXPECT_EQ(Line(5, &index, 11, &line), EFI_INVALID_PARAMETER);  // no such token
  // A line whose size cannot be given in 16 bits.
  EXPECT_EQ(Line(4, &index, 40000, &line, 0xFFFF), EFI_INVALID_PARAMETER);
}

TEST_F(GetLineTest, LanguageChoice) {
  // Index, buffer and length all start with recognisable values, because the status is EFI_SUCCESS
  // even when no line is produced. GetString differs: it falls back to the first pack for an
  // unknown language.
  UINT16 index = 3;
  std::vector<char16_t> buffer(20, u'#');
  UINT16 length = 40;
  // No pack for the language: nothing written.
  EXPECT_EQ(hii->GetLine(hii, handle, 2, &index, 11, const_cast<CHAR16*>(u"deu"), &length, buffer.data()),
            EFI_SUCCESS);
  EXPECT_EQ(buffer, std::vector<char16_t>(20, u'#'));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(length, 40);
  index = 0;
  // With neither an argument nor the variable, GetLine fails, where GetString would again use the
  // first pack.
  EXPECT_EQ(hii->GetLine(hii, handle, 2, &index, 11, nullptr, &length, buffer.data()), EFI_NOT_FOUND);  // no "Lang"
  SetVariable(u"Lang", EFI_GLOBAL_VARIABLE, {'e', 'n', 'g'});
  EXPECT_EQ(hii->GetLine(hii, handle, 2, &index, 11, nullptr, &length, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data()), u"Hello world");
  EXPECT_EQ(hii->GetLine(nullptr, handle, 2, &index, 11, nullptr, &length, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetLine(hii, 9, 2, &index, 11, nullptr, &length, buffer.data()), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace hiitest
