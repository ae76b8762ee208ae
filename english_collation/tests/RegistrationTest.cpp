// Font and language registration at EnglishCollation's entry, against a fake HII database and
// fake font providers: the three language variables, the font packs handed to NewPack, and every
// way the registration can fail (and what then stays done).
#include <optional>

#include "FakeHii.h"

namespace {

using collation_test::Bytes;
using collation_test::FakeFont;
using collation_test::FakeHii;

// LanguageVariable expects exactly these attributes, so the right bytes stored with other
// attributes still fail a test.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class RegistrationTest : public fwp::testing::PlatformTest {
 protected:
  void InstallHii() { Install(&EFI_HII_PROTOCOL_GUID, hii_.Protocol()); }
  void InstallFont(FakeFont& font) { Install(&FONT_PROVIDER_PROTOCOL_GUID, font.Record()); }
  // The handle starts null, so each call makes a new one and two fonts become two separate
  // providers. A failed ASSERT_EQ leaves only this helper; the test body goes on.
  void Install(const EFI_GUID* guid, VOID* interface) {
    EFI_HANDLE handle = nullptr;
    ASSERT_EQ(bs()->InstallProtocolInterface(&handle, guid, EFI_NATIVE_INTERFACE, interface), EFI_SUCCESS);
  }

  void PutLanguageVariable(const std::u16string& name, const std::string& value, UINT32 attributes = kNvBsRt) {
    platform().Variables().Put(name, EFI_GLOBAL_VARIABLE, attributes, Bytes(value));
  }
  // An absent variable gives nullopt, which differs from an empty value. The bytes are taken
  // whole, so a match with "eng" also proves that no terminator was stored.
  std::optional<std::string> LanguageVariable(const std::u16string& name) {
    auto v = platform().Variables().Find(name, EFI_GLOBAL_VARIABLE);
    if (!v) return std::nullopt;
    EXPECT_EQ(v->attributes, kNvBsRt) << fwp::Utf16ToUtf8(name);
    return std::string(v->data.begin(), v->data.end());
  }

  // Load and Start are separate calls so that image_ stays at hand for checks after the entry
  // returns, such as poolAtExit. A failed load also reads as EFI_LOAD_ERROR, so a test expecting
  // that status needs another sign that the entry ran, such as a recorded NewPack call.
  EFI_STATUS RunCollation() {
    image_ = images().Load("EnglishCollation");
    if (image_ == nullptr) return EFI_LOAD_ERROR;
    return images().Start(*image_);
  }
  fwp::ImageRecord* image_ = nullptr;
  bool CollationInstalled() {
    return Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID) != nullptr;
  }

  FakeHii hii_;
};

// ---- language variables ----

struct LanguageCase {
  const char* name;
  // An empty optional means the variable is absent.
  std::optional<std::string> lang, langCodes, backupLang;     // before
  std::vector<const char*> providers;                        // languages, in handle order
  std::optional<std::string> lang2, langCodes2, backupLang2;  // after
};

class LanguageVariablesTest : public RegistrationTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageVariablesTest, FollowEveryProvider) {
  const LanguageCase& c = GetParam();
  if (c.lang) PutLanguageVariable(u"Lang", *c.lang);
  if (c.langCodes) PutLanguageVariable(u"LangCodes", *c.langCodes);
  if (c.backupLang) PutLanguageVariable(u"BackupLang", *c.backupLang);
  // Each FakeFont has its own heap block, so growing the vector moves none whose record is already
  // installed.
  std::vector<std::unique_ptr<FakeFont>> fonts;
  for (const char* language : c.providers) {
    fonts.push_back(std::make_unique<FakeFont>(language, u"AB"));
    InstallFont(*fonts.back());
  }
  InstallHii();
  size_t writesBefore = platform().Variables().WriteCount();

  EXPECT_EQ(RunCollation(), EFI_SUCCESS);
  EXPECT_EQ(LanguageVariable(u"Lang"), c.lang2);
  EXPECT_EQ(LanguageVariable(u"LangCodes"), c.langCodes2);
  // BackupLang is expected to appear only where LangCodes was absent at the start.
  EXPECT_EQ(LanguageVariable(u"BackupLang"), c.backupLang2);
  // A variable that needs no change is not rewritten.
  size_t changed = (c.lang != c.lang2) + (c.langCodes != c.langCodes2) + (c.backupLang != c.backupLang2);
  // With several providers a variable can be written more than once. In TwoLanguages, LangCodes
  // goes from absent to "eng" to "engfra": two writes but one changed value, so the sum holds only
  // for a single provider.
  if (c.providers.size() == 1) {
    EXPECT_EQ(platform().Variables().WriteCount() - writesBefore, changed);
  }
  EXPECT_EQ(hii_.Calls().size(), c.providers.size()) << "every provider's font is registered";
  EXPECT_TRUE(CollationInstalled());
}

// A code counts only at offsets that are multiples of three. "xengxx" reads as "xen" and "gxx", so
// "eng" is appended and the value grows to nine bytes. In "frae" the last byte is no code; it is
// kept and the append goes after it. An existing Lang is left alone whatever the provider's
// language, as "fra" and "engl" show.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageVariablesTest,
    ::testing::Values(
        LanguageCase{"FirstStart", {}, {}, {}, {"eng"}, "eng", "eng", "eng"},
        LanguageCase{"PlatformLanguageKeptCodeAppended", "fra", "fradeu", {}, {"eng"}, "fra", "fradeueng", {}},
        LanguageCase{"KnownCodeAtOffsetThree", "fra", "fraeng", "fra", {"eng"}, "fra", "fraeng", "fra"},
        LanguageCase{"CodeOnlyAcrossABoundary", "eng", "xengxx", {}, {"eng"}, "eng", "xengxxeng", {}},
        LanguageCase{"TwoProvidersOfOneLanguage", {}, {}, {}, {"eng", "eng"}, "eng", "eng", "eng"},
        LanguageCase{"TwoLanguages", {}, {}, {}, {"eng", "fra"}, "eng", "engfra", "eng"},
        LanguageCase{"LangLongerThanACodeStays", "engl", "eng", {}, {"eng"}, "engl", "eng", {}},
        LanguageCase{"TrailingFragmentIsNoCode", "eng", "frae", {}, {"eng"}, "eng", "fraeeng", {}},
        LanguageCase{"OnlyTheFirstThreeBytesCount", {}, {}, {}, {"engXYZ"}, "eng", "eng", "eng"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

// ---- font packs ----

TEST_F(RegistrationTest, EachProviderGetsOneFontPackWithItsGlyphsByteForByte) {
  FakeFont mixed("eng", u"AB", u"\u4E2D");
  FakeFont narrowOnly("fra", u"xyz");
  InstallFont(mixed);
  InstallFont(narrowOnly);
  InstallHii();
  ASSERT_EQ(RunCollation(), EFI_SUCCESS);

  ASSERT_EQ(hii_.Calls().size(), 2u);
  FakeFont* fonts[] = {&mixed, &narrowOnly};
  const UINT16 narrow[] = {2, 3}, wide[] = {1, 0};
  for (size_t i = 0; i < 2; ++i) {
    // Call i is compared with font i, so the test also fixes that providers are registered in the
    // order they were installed.
    const collation_test::NewPackCall& call = hii_.Calls()[i];
    EXPECT_EQ(call.numberOfPackages, 1u);
    EXPECT_FALSE(call.guidGiven) << "a font registration has no package GUID";
    EXPECT_TRUE(call.handleGiven);
    // The header takes 10 bytes, a narrow glyph 22 and a wide one 44: the first pack is 10 + 44 +
    // 44 = 98 bytes, the second 10 + 66 + 0 = 76.
    UINT32 length = 10 + 22 * narrow[i] + 44 * wide[i];
    ASSERT_EQ(call.pack.size(), length);
    EFI_HII_FONT_PACK header;
    std::memcpy(&header, call.pack.data(), sizeof header);
    EXPECT_EQ(header.Header.Type, EFI_HII_FONT);
    EXPECT_EQ(header.NumberOfNarrowGlyphs, narrow[i]);
    EXPECT_EQ(header.NumberOfWideGlyphs, wide[i]);
    EXPECT_TRUE(fwp::testing::SameBytes(fonts[i]->GlyphBytes(), call.pack.data() + 10, call.pack.size() - 10));
  }
}

TEST_F(RegistrationTest, BuiltinFontPackIs2100BytesOfItsGlyphs) {
  InstallHii();
  // The font image has to run first: the collation entry looks for providers as it runs and ends
  // with EFI_NOT_FOUND when there are none.
  ASSERT_EQ(images().Run("BuiltinFont").status, EFI_SUCCESS);
  ASSERT_EQ(RunCollation(), EFI_SUCCESS);
  auto* font = Locate<FONT_PROVIDER_PROTOCOL>(FONT_PROVIDER_PROTOCOL_GUID);
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(hii_.Calls().size(), 1u);
  const std::vector<uint8_t>& pack = hii_.Calls()[0].pack;
  // 10 header bytes and 95 narrow glyphs of 22 bytes make 10 + 2090 = 2100, which leaves no room
  // for a wide glyph.
  ASSERT_EQ(pack.size(), 2100u);
  std::vector<uint8_t> glyphs(reinterpret_cast<const uint8_t*>(font->NarrowGlyphList),
                              reinterpret_cast<const uint8_t*>(font->NarrowGlyphList + 95));
  EXPECT_TRUE(fwp::testing::SameBytes(glyphs, pack.data() + 10, 2090));
  EXPECT_EQ(LanguageVariable(u"Lang"), "eng");
}

TEST_F(RegistrationTest, AbsentGlyphListCountsAsEmptyAndAbsentLanguageRecordsNothing) {
  FakeFont font("", u"AB", u"C");
  font.Record()->NarrowGlyphList = nullptr;  // a count of 2 with no list behind it
  InstallFont(font);
  InstallHii();
  ASSERT_EQ(RunCollation(), EFI_SUCCESS);
  ASSERT_EQ(hii_.Calls().size(), 1u);
  const std::vector<uint8_t>& pack = hii_.Calls()[0].pack;
  // The narrow count of 2 adds no bytes, so the header and one wide glyph give 54. The header must
  // then say 0 narrow glyphs, or its counts would not match the data behind it.
  ASSERT_EQ(pack.size(), 10u + 44u);
  EFI_HII_FONT_PACK header;
  std::memcpy(&header, pack.data(), sizeof header);
  EXPECT_EQ(header.NumberOfNarrowGlyphs, 0);
  EXPECT_EQ(header.NumberOfWideGlyphs, 1);
  EXPECT_EQ(platform().Variables().WriteCount(), 0u);
  EXPECT_TRUE(CollationInstalled());
}

TEST_F(RegistrationTest, KeepsOnlyTheCollationTablesAfterEntry) {
  FakeFont font("eng", u"ABC");
  InstallFont(font);
  InstallHii();
  // An existing value gives the entry data to read and a code to append, so the read buffer takes
  // part in the leak check.
  PutLanguageVariable(u"LangCodes", "fra");
  ASSERT_EQ(RunCollation(), EFI_SUCCESS);
  size_t blocks = 0, bytes = 0;
  for (const fwp::Allocation& a : platform().Memory().Outstanding()) {
    if (a.owner != "EnglishCollation" || a.pages) continue;
    ++blocks;
    bytes += a.size;
  }
  EXPECT_EQ(blocks, 1u) << "handle buffer, LangCodes buffer and font pack are freed";
  EXPECT_EQ(bytes, 768u);
}

// ---- failures ----

TEST_F(RegistrationTest, NoFontProviderInstallsNothing) {
  InstallHii();
  EXPECT_EQ(RunCollation(), EFI_NOT_FOUND);
  EXPECT_EQ(platform().Variables().WriteCount(), 0u);
  EXPECT_TRUE(hii_.Calls().empty());
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, FailedHandleSearchIsNotFound) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  // A provider and the HII database are present, so only the search can fail. Its
  // EFI_OUT_OF_RESOURCES is not passed on; the result is the same as with no provider.
  platform().Faults().FailService("LocateHandleBuffer", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RunCollation(), EFI_NOT_FOUND);
  EXPECT_TRUE(hii_.Calls().empty());
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, NoHiiDatabaseReturnsItsLocateStatus) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  EXPECT_EQ(RunCollation(), EFI_NOT_FOUND);
  EXPECT_EQ(platform().Variables().WriteCount(), 0u);
  EXPECT_FALSE(CollationInstalled());

  // The first run's EFI_NOT_FOUND is also what a missing provider yields. Forcing EFI_DEVICE_ERROR
  // with the database present shows that the locate call's own status comes back. Neither run
  // writes a variable, so the database must be found before any provider is handled.
  InstallHii();
  platform().Faults().FailService("LocateProtocol", EFI_DEVICE_ERROR);
  EXPECT_EQ(RunCollation(), EFI_DEVICE_ERROR);
  EXPECT_EQ(platform().Variables().WriteCount(), 0u);
  EXPECT_TRUE(hii_.Calls().empty());
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, ProviderThatCannotBeOpenedEndsWithLoadErrorKeepingEarlierWork) {
  FakeFont first("eng", u"A"), second("fra", u"B");
  InstallFont(first);
  InstallFont(second);
  InstallHii();
  // One call is let through and the next fails, so "eng" is fully registered and "fra" is not.
  // EFI_UNSUPPORTED is replaced by EFI_LOAD_ERROR, and the first provider's work is not rolled
  // back.
  platform().Faults().FailService("HandleProtocol", EFI_UNSUPPORTED, 1, 1);
  EXPECT_EQ(RunCollation(), EFI_LOAD_ERROR);
  EXPECT_EQ(hii_.Calls().size(), 1u);
  EXPECT_EQ(LanguageVariable(u"LangCodes"), "eng");
  EXPECT_EQ(LanguageVariable(u"Lang"), "eng");
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, FailedFontPackAllocationEndsWithItsStatus) {
  FakeFont first("eng", u"A"), second("fra", u"B");
  InstallFont(first);
  InstallFont(second);
  InstallHii();
  // Per provider: the "LangCodes" read buffer, then the font pack. The second pack fails.
  platform().Faults().FailService("AllocatePool", EFI_OUT_OF_RESOURCES, 1, 3);
  EXPECT_EQ(RunCollation(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hii_.Calls().size(), 1u);
  // "fra" is stored although its font never reached NewPack, because a provider's variables are
  // written before its pack is built.
  EXPECT_EQ(LanguageVariable(u"LangCodes"), "engfra") << "the variables written before stay";
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, FailedLangCodesBufferEndsWithOutOfResources) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  // Skipping no calls hits the LangCodes buffer, which is allocated even though the variable does
  // not exist yet. The buffer from LocateHandleBuffer does not count as an AllocatePool call here.
  platform().Faults().FailService("AllocatePool", EFI_OUT_OF_RESOURCES, 1, 0);
  EXPECT_EQ(RunCollation(), EFI_OUT_OF_RESOURCES);
  // Lang is settled before LangCodes is read, so it outlasts the failure.
  EXPECT_EQ(LanguageVariable(u"Lang"), "eng");
  EXPECT_EQ(LanguageVariable(u"LangCodes"), std::nullopt);
  EXPECT_TRUE(hii_.Calls().empty());
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, FailedTableAllocationLeavesFontsRegisteredButNoCollation) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  // The LangCodes buffer and the font pack are the first two allocations, so skipping two hits the
  // collation tables.
  platform().Faults().FailService("AllocatePool", EFI_OUT_OF_RESOURCES, 1, 2);
  EXPECT_EQ(RunCollation(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hii_.Calls().size(), 1u);
  EXPECT_FALSE(CollationInstalled());
}

TEST_F(RegistrationTest, FailedCollationInstallIsTheEntryPointsResult) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  // The fault must be set after InstallFont and InstallHii, which use the same service and would
  // otherwise take the failure themselves.
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RunCollation(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hii_.Calls().size(), 1u);
  EXPECT_FALSE(CollationInstalled());
  EXPECT_EQ(image_->poolAtExit, 0u) << "the tables of an interface nobody can find";
}

TEST_F(RegistrationTest, UnreadableLangCodesWritesNoCodeVariable) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  // The "Lang" read goes through; the "LangCodes" size probe fails.
  platform().Faults().FailService("GetVariable", EFI_DEVICE_ERROR, 1, 1);
  EXPECT_EQ(RunCollation(), EFI_SUCCESS);
  EXPECT_EQ(LanguageVariable(u"Lang"), "eng");
  EXPECT_EQ(LanguageVariable(u"LangCodes"), std::nullopt);
  // A failed probe is not taken for an absent variable. If it were, both variables would be
  // written as on a first start, over codes that may still be stored.
  EXPECT_EQ(LanguageVariable(u"BackupLang"), std::nullopt);
  EXPECT_EQ(hii_.Calls().size(), 1u);
}

TEST_F(RegistrationTest, SetVariableFailuresAreNotLookedAt) {
  FakeFont font("eng", u"A");
  InstallFont(font);
  InstallHii();
  platform().Faults().FailService("SetVariable", EFI_WRITE_PROTECTED, 0);
  EXPECT_EQ(RunCollation(), EFI_SUCCESS);
  EXPECT_EQ(LanguageVariable(u"Lang"), std::nullopt);
  EXPECT_EQ(hii_.Calls().size(), 1u);
  EXPECT_TRUE(CollationInstalled());
}

TEST_F(RegistrationTest, OnlyTheLastNewPackStatusCounts) {
  FakeFont first("eng", u"A"), second("fra", u"B");
  InstallFont(first);
  InstallFont(second);
  InstallHii();
  // Queued results answer the NewPack calls in order. The second status replaces the first, so the
  // failure for "eng" does not reach the caller.
  hii_.QueueResults({EFI_OUT_OF_RESOURCES, EFI_SUCCESS});
  EXPECT_EQ(RunCollation(), EFI_SUCCESS);
  EXPECT_EQ(hii_.Calls().size(), 2u) << "a failing NewPack does not stop the others";
  EXPECT_TRUE(CollationInstalled());
}

TEST_F(RegistrationTest, FailingLastNewPackKeepsTheCollationProtocolOut) {
  FakeFont first("eng", u"A"), second("fra", u"B");
  InstallFont(first);
  InstallFont(second);
  InstallHii();
  // With the failure in last place it becomes the entry's result, although the first font was
  // accepted.
  hii_.QueueResults({EFI_SUCCESS, EFI_INVALID_PARAMETER});
  EXPECT_EQ(RunCollation(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii_.Calls().size(), 2u);
  EXPECT_FALSE(CollationInstalled());
}

}  // namespace
