// Changing strings: NewString adding and replacing in one or every language, ResetStrings, and
// the offsets and lengths of the rebuilt packs, compared byte for byte with packs built fresh.
#include "HiiFixture.h"

namespace hiitest {
namespace {

class StringRebuildTest : public HiiTest {
 protected:
  // The whole string pack list of a handle (token 0).
  Bytes List(EFI_HII_HANDLE handle) {
    // Asks for the size with a length of 0 first, then reads into a buffer of exactly that many
    // bytes. Both calls must succeed in their own way, so List must not run while an injected
    // allocation failure is pending.
    UINTN length = 0;
    EXPECT_EQ(hii->GetString(hii, handle, 0, TRUE, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes b(length);
    EXPECT_EQ(hii->GetString(hii, handle, 0, TRUE, nullptr, &length, reinterpret_cast<CHAR16*>(b.data())),
              EFI_SUCCESS);
    return b;
  }
  EFI_STATUS New(EFI_HII_HANDLE handle, const char16_t* language, STRING_REF* token, const char16_t* text) {
    // The protocol takes non-const pointers, but the tests pass literals, so the database must not
    // write through them.
    return hii->NewString(hii, const_cast<CHAR16*>(language), handle, token, const_cast<CHAR16*>(text));
  }
};

// Tokens 0 to 4, counting the two names. The table ends at 42, the texts start at 42, 50, 66, 74
// and 86, and the pack is 96 bytes long.
StringPack Five() { return StringPack(u"eng", u"English").Add(u"two").Add(u"three").Add(u"four"); }

TEST_F(StringRebuildTest, AddingAppendsATokenAndMovesEveryOffsetByFour) {
  Bytes original = Five().Build();
  Bytes strings = StringList({original});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  STRING_REF token = 0;
  ASSERT_EQ(New(handle, u"eng", &token, u"added"), EFI_SUCCESS);
  EXPECT_EQ(token, 5);

  Bytes pack = List(handle);
  EXPECT_EQ(pack, StringList({Five().Add(u"added").Build()}));
  EXPECT_EQ(Get32(pack.data() + 14), 6u);
  // One more table entry takes 4 bytes and "added" with its 0 takes 12, so the pack grows from 96
  // to 112.
  EXPECT_EQ(Get32(pack.data()), original.size() + 4 + 12);
  for (uint32_t t = 0; t < 5; ++t) {
    // The longer table pushes all the old text back by 4, which each old pointer has to follow.
    EXPECT_EQ(Get32(pack.data() + 22 + 4 * t), Get32(original.data() + 22 + 4 * t) + 4) << "token " << t;
  }
  // The two name offsets in the header are stored apart from the table and need the same shift,
  // even though they point at tokens 0 and 1.
  EXPECT_EQ(Get32(pack.data() + 6), Get32(original.data() + 6) + 4);
  EXPECT_EQ(Get32(pack.data() + 10), Get32(original.data() + 10) + 4);
  std::u16string s;
  ASSERT_EQ(String(handle, 5, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"added");
}

TEST_F(StringRebuildTest, ReplacingMovesOnlyTheLaterTokens) {
  // Repeats the texts of Five() and has to be changed together with it, because the expected packs
  // are built from this list.
  const std::vector<std::u16string> five = {u"eng", u"English", u"two", u"three", u"four"};
  // Covers a longer text, a shorter one, one of equal length in the last token, an empty one, and
  // the printable name in token 1.
  struct Case {
    STRING_REF token;
    const char16_t* text;
  } cases[] = {{3, u"three plus"}, {3, u"3"}, {4, u"FOUR"}, {2, u""}, {1, u"British English"}};
  for (const auto& c : cases) {
    Bytes original = Five().Build();
    Bytes strings = StringList({original});
    EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
    STRING_REF token = c.token;
    ASSERT_EQ(New(handle, u"eng", &token, c.text), EFI_SUCCESS);
    EXPECT_EQ(token, c.token);

    std::vector<std::u16string> texts = five;
    texts[c.token] = c.text;
    StringPack expected(texts[0], texts[1]);
    for (size_t t = 2; t < texts.size(); ++t) expected.Add(texts[t]);
    Bytes pack = List(handle);
    EXPECT_EQ(pack, StringList({expected.Build()})) << "token " << c.token;

    // The change in bytes, which may be negative: "three" to "three plus" gives +10, and "two" to
    // an empty text gives -6. Added to an unsigned offset, a negative value still comes out right
    // by wrapping.
    int32_t grow = 2 * static_cast<int32_t>(texts[c.token].size()) - 2 * static_cast<int32_t>(five[c.token].size());
    for (uint32_t t = 0; t < 5; ++t) {
      uint32_t before = Get32(original.data() + 22 + 4 * t);
      // The replaced string itself starts where it did; only the text behind it moves.
      EXPECT_EQ(Get32(pack.data() + 22 + 4 * t), t <= c.token ? before : before + grow) << "token " << t;
    }
    EXPECT_EQ(Get32(pack.data()), original.size() + grow);
    EXPECT_EQ(Get32(pack.data() + 6), Get32(original.data() + 6));  // the language list stays put
    // Frees the record so that each case starts from the original strings.
    ASSERT_EQ(hii->RemovePack(hii, handle), EFI_SUCCESS);
  }
}

TEST_F(StringRebuildTest, WithoutALanguageEveryPackGetsTheString) {
  // The counts differ on purpose: eng has tokens 0 to 3 and fra 0 to 2. The same text thus lands
  // on token 4 in one and 3 in the other.
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"a").Add(u"b").Build(),
                              StringPack(u"fra", u"Francais").Add(u"A").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  STRING_REF token = 0;
  ASSERT_EQ(New(handle, nullptr, &token, u"new"), EFI_SUCCESS);
  EXPECT_EQ(token, 3);  // the token the last language (fra) gave
  EXPECT_EQ(List(handle), StringList({StringPack(u"eng", u"English").Add(u"a").Add(u"b").Add(u"new").Build(),
                                      StringPack(u"fra", u"Francais").Add(u"A").Add(u"new").Build()}));

  // Both packs with the same count: the same token in each.
  token = 0;
  // Adding to fra alone brings it level with eng at five tokens each, so that the next addition
  // gives 5 in both.
  ASSERT_EQ(New(handle, u"fra", &token, u"x"), EFI_SUCCESS);
  EXPECT_EQ(token, 4);
  token = 0;
  ASSERT_EQ(New(handle, nullptr, &token, u"both"), EFI_SUCCESS);
  EXPECT_EQ(token, 5);
  std::u16string s;
  ASSERT_EQ(String(handle, 5, &s, u"eng"), EFI_SUCCESS);
  EXPECT_EQ(s, u"both");
  ASSERT_EQ(String(handle, 5, &s, u"fra"), EFI_SUCCESS);
  EXPECT_EQ(s, u"both");

  // Replacing in every language.
  token = 2;
  ASSERT_EQ(New(handle, nullptr, &token, u"second"), EFI_SUCCESS);
  ASSERT_EQ(String(handle, 2, &s, u"fra"), EFI_SUCCESS);
  EXPECT_EQ(s, u"second");
  ASSERT_EQ(String(handle, 2, &s, u"eng"), EFI_SUCCESS);
  EXPECT_EQ(s, u"second");
}

TEST_F(StringRebuildTest, RefusedChangesLeaveTheRecordAsItWas) {
  Bytes strings = StringList({Five().Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  Bytes before = List(handle);
  // Taken after registration, since the record itself holds memory that must still be there at the
  // end.
  auto memory = Snapshot();
  struct Case {
    EFI_HII_PROTOCOL* self;
    EFI_HII_HANDLE handle;
    const char16_t* language;
    STRING_REF token;
    EFI_STATUS expected;
  } cases[] = {
      {hii, handle, u"fra", 0, EFI_INVALID_PARAMETER},      // no pack for the language
      {hii, handle, u"eng", 5, EFI_INVALID_PARAMETER},      // token not below the count
      {hii, handle, u"eng", 0xFFFF, EFI_INVALID_PARAMETER},
      {hii, 7, u"eng", 0, EFI_INVALID_PARAMETER},           // unknown handle
      {nullptr, handle, u"eng", 0, EFI_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    STRING_REF token = c.token;
    // New always passes hii as the object, so the case with a null object has to make the call
    // itself.
    EXPECT_EQ(c.self == nullptr ? hii->NewString(nullptr, const_cast<CHAR16*>(c.language), c.handle, &token,
                                                 const_cast<CHAR16*>(u"x"))
                                : New(c.handle, c.language, &token, u"x"),
              c.expected);
  }
  STRING_REF token = 0;
  EXPECT_EQ(hii->NewString(hii, nullptr, handle, nullptr, const_cast<CHAR16*>(u"x")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, nullptr, handle, &token, nullptr), EFI_INVALID_PARAMETER);
  // With the second allocation failing, the first has already succeeded and must be released for
  // the snapshot to match.
  for (uint32_t nth : {1u, 2u}) {  // the language list, then the new record
    platform().Faults().FailPoolAllocation(nth);
    token = 0;
    EXPECT_EQ(New(handle, u"eng", &token, u"x"), EFI_OUT_OF_RESOURCES);
  }
  EXPECT_EQ(Snapshot(), memory);
  EXPECT_EQ(List(handle), before);
}

TEST_F(StringRebuildTest, ResetDropsTheAddedTokensAndKeepsReplacements) {
  // eng starts with five tokens and fra with four, so one recorded count cannot fit both.
  Bytes strings = StringList({Five().Build(), StringPack(u"fra", u"Francais").Add(u"deux").Add(u"trois").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  STRING_REF token = 0;
  ASSERT_EQ(New(handle, nullptr, &token, u"extra one"), EFI_SUCCESS);
  token = 0;
  ASSERT_EQ(New(handle, u"eng", &token, u"extra two"), EFI_SUCCESS);
  // eng had five tokens and the addition everywhere made it six, so this second one is token 6.
  EXPECT_EQ(token, 6);
  token = 3;
  ASSERT_EQ(New(handle, u"eng", &token, u"THREE"), EFI_SUCCESS);

  ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);
  std::u16string s;
  // Tokens 5 and 6 lie at or above the recorded count of 5 and are gone, while the replacement of
  // token 3 lies below it and stays.
  EXPECT_EQ(String(handle, 5, &s, u"eng"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(String(handle, 6, &s, u"eng"), EFI_INVALID_PARAMETER);
  // The count recorded at registration is the first pack's, 5: the French pack, which had 4
  // tokens and one added, keeps all five of them.
  EXPECT_EQ(List(handle), StringList({StringPack(u"eng", u"English").Add(u"two").Add(u"THREE").Add(u"four").Build(),
                                      StringPack(u"fra", u"Francais").Add(u"deux").Add(u"trois").Add(u"extra one")
                                          .Build()}));
  ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);  // nothing more to drop
  EXPECT_EQ(String(handle, 4, &s, u"fra"), EFI_SUCCESS);
  EXPECT_EQ(s, u"extra one");
}

TEST_F(StringRebuildTest, ResetOfJoinedListsNeverReadsPastAPack) {
  // Two lists: the recorded count is 5 + 3 = 8, more than either pack holds.
  Bytes eng = StringList({Five().Build()});
  Bytes fra = StringList({StringPack(u"fra", u"Francais").Add(u"un").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&eng, &fra});
  STRING_REF token = 0;
  ASSERT_EQ(New(handle, nullptr, &token, u"added"), EFI_SUCCESS);
  Bytes before = List(handle);
  ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);
  // After the addition eng holds six tokens and fra four, both below 8, so nothing is dropped.
  // Trusting 8 as a table size would take text for pointers.
  EXPECT_EQ(List(handle), before);
}

TEST_F(StringRebuildTest, LanguageStringsOutsideTheTokenTableStillPointAtTheirText) {
  // Tokens 0 and 1 are ordinary strings; the language list and the printable name follow them.
  Bytes pack;
  std::vector<std::u16string> texts = {u"zero", u"one"};
  // The table ends at 30. "zero" takes 10 bytes, "one" 8, "eng" 8 and "English" 16, so the texts
  // start at 30, 40, 48 and 56 and the pack is 72 bytes long.
  uint32_t table = 22 + 8;
  uint32_t t0 = table, t1 = t0 + 10, lang = t1 + 8, printable = lang + 8;
  uint32_t length = printable + 16;
  Put32(pack, length);
  Put16(pack, EFI_HII_STRING);
  Put32(pack, lang);
  Put32(pack, printable);
  Put32(pack, 2);
  Put32(pack, 0);
  Put32(pack, t0);
  Put32(pack, t1);
  for (auto& s : {std::u16string(u"zero"), std::u16string(u"one"), std::u16string(u"eng"),
                  std::u16string(u"English")}) {
    Bytes b = Utf16Bytes(s);
    pack.insert(pack.end(), b.begin(), b.end());
  }
  // Checks the offsets computed by hand against the bytes really written, before the database sees
  // them.
  ASSERT_EQ(pack.size(), length);
  Bytes strings = StringList({pack});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  STRING_REF token = 0;
  // The three changes move the names in different ways: a longer table pushes them back, the reset
  // shrinks it again, and "ONE!" in place of "one" adds 2 bytes in front of them. No token refers
  // to the names, so only their header offsets can keep up.
  ASSERT_EQ(New(handle, u"eng", &token, u"two"), EFI_SUCCESS);
  EXPECT_EQ(token, 2);
  ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);
  token = 1;
  ASSERT_EQ(New(handle, u"eng", &token, u"ONE!"), EFI_SUCCESS);

  EFI_STRING list = nullptr;
  ASSERT_EQ(hii->GetPrimaryLanguages(hii, handle, &list), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(list), u"eng");
  bs()->FreePool(list);
  Bytes rebuilt = List(handle);
  uint32_t printableAt = Get32(rebuilt.data() + 10);
  // Stops the test before the next line would copy 16 bytes from beyond the list.
  ASSERT_LT(printableAt + 16, rebuilt.size());
  EXPECT_EQ(Bytes(rebuilt.begin() + printableAt, rebuilt.begin() + printableAt + 16), Utf16Bytes(u"English"));
  std::u16string s;
  ASSERT_EQ(String(handle, 1, &s), EFI_SUCCESS);
  EXPECT_EQ(s, u"ONE!");
  // Token 2 was added and then dropped by the reset; the later replacement must not bring it back.
  EXPECT_EQ(String(handle, 2, &s), EFI_INVALID_PARAMETER);
}

// A change for every language is made in all of them or in none. Each allocation it makes is
// failed in turn (the language list, then one rebuilt record per language): the call reports
// the failure, the strings of every language, the caller's token and the memory are as before,
// and once nothing fails the change is made in every language.
TEST_F(StringRebuildTest, AChangeInEveryLanguageThatCannotBeAllocatedIsMadeInNone) {
  struct Case {
    const char* name;
    STRING_REF token;  // 0 adds
  } cases[] = {{"add", 0}, {"replace", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"a").Add(u"b").Build(),
                                StringPack(u"fra", u"Francais").Add(u"A").Add(u"B").Build(),
                                StringPack(u"spa", u"Espanol").Add(u"x").Add(u"y").Build()});
    EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
    Bytes before = List(handle);
    auto memory = Snapshot();
    // Four allocations: the language list and one record for each of the three languages. When the
    // fourth fails, two rebuilt records already exist and must be freed without having replaced
    // anything.
    for (uint32_t nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE(nth);
      platform().Faults().FailPoolAllocation(nth);
      STRING_REF token = c.token;
      EXPECT_EQ(New(handle, nullptr, &token, u"new"), EFI_OUT_OF_RESOURCES);
      // Takes the injected failure away before the state is read back, so the checks below run
      // undisturbed.
      platform().Faults().Clear();
      EXPECT_EQ(token, c.token);
      EXPECT_EQ(List(handle), before);
      EXPECT_EQ(Snapshot(), memory);
    }
    STRING_REF token = c.token;
    ASSERT_EQ(New(handle, nullptr, &token, u"new"), EFI_SUCCESS);
    // Each pack has four tokens, so an addition becomes token 4 in all of them, and one token can
    // be read back in every language.
    EXPECT_EQ(token, c.token == 0 ? 4 : c.token);
    for (const char16_t* language : {u"eng", u"fra", u"spa"}) {
      std::u16string s;
      ASSERT_EQ(String(handle, token, &s, language), EFI_SUCCESS);
      EXPECT_EQ(s, u"new");
    }
    ASSERT_EQ(hii->RemovePack(hii, handle), EFI_SUCCESS);
  }
}

// A replacement in every language of a token that one language's pack lacks changes no pack.
TEST_F(StringRebuildTest, AReplacementEveryLanguageCannotTakeIsMadeInNone) {
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"a").Add(u"b").Build(),
                              StringPack(u"fra", u"Francais").Add(u"A").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  Bytes before = List(handle);
  auto memory = Snapshot();
  STRING_REF token = 3;  // eng has tokens 0-3, fra 0-2
  // The English pack comes first and does have token 3. Changing packs one after the other would
  // alter it before the French one refuses, so all of them must be checked beforehand.
  EXPECT_EQ(New(handle, nullptr, &token, u"new"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(token, 3);
  EXPECT_EQ(List(handle), before);
  EXPECT_EQ(Snapshot(), memory);
}

// A reset that cannot be allocated reports it, and the added tokens are still there in every
// language; once memory is there the reset drops them everywhere.
TEST_F(StringRebuildTest, AResetThatCannotBeAllocatedReportsItAndDropsNothing) {
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"a").Build(),
                              StringPack(u"fra", u"Francais").Add(u"A").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  STRING_REF token = 0;
  ASSERT_EQ(New(handle, nullptr, &token, u"added"), EFI_SUCCESS);
  ASSERT_EQ(token, 3);
  Bytes before = List(handle);
  auto memory = Snapshot();
  // Each of the three failures must make the reset fail. In the later rounds earlier allocations
  // have succeeded, and the snapshot shows whether they were given back.
  for (uint32_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    platform().Faults().FailPoolAllocation(nth);
    EXPECT_EQ(hii->ResetStrings(hii, handle), EFI_OUT_OF_RESOURCES);
    platform().Faults().Clear();
    EXPECT_EQ(List(handle), before);
    EXPECT_EQ(Snapshot(), memory);
  }
  ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);
  std::u16string s;
  EXPECT_EQ(String(handle, 3, &s, u"eng"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(String(handle, 3, &s, u"fra"), EFI_INVALID_PARAMETER);
}

TEST_F(StringRebuildTest, ResetStringsOfAnUnknownHandleTouchesNothing) {
  Bytes strings = StringList({Five().Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&strings});
  auto memory = Snapshot();
  // Only one record exists, so the next number belongs to none.
  EXPECT_EQ(hii->ResetStrings(hii, handle + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->ResetStrings(nullptr, handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snapshot(), memory);
  EXPECT_EQ(Handles(), std::vector<EFI_HII_HANDLE>{handle});
}

}  // namespace
}  // namespace hiitest
