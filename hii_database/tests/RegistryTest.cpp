// The database's start, its handle registry and NewPack's handling of packages, well formed or not.
#include <cctype>

#include "HiiFixture.h"

namespace hiitest {
namespace {

// The smallest pack these tests register as valid: 44 bytes, a form set directly followed by its
// end.
Bytes SimpleIfr(const EFI_GUID& guid = kFormSetGuid) { return Ifr().FormSet(guid).EndFormSet().Pack(); }
Bytes EnglishStrings() { return StringList({StringPack(u"eng", u"English").Add(u"Hello").Build()}); }

using EntryTest = fwp::testing::PlatformTest;

TEST_F(EntryTest, InstallsOneDatabaseAndRefusesASecond) {
  EXPECT_EQ(images().Run("HiiDatabaseService").status, EFI_SUCCESS);
  auto* hii = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
  ASSERT_NE(hii, nullptr);
  // The interface is the 17-member table of the service record, whose signature precedes it.
  const UINT32* record = reinterpret_cast<const UINT32*>(hii) - 3;
  EXPECT_EQ(record[0], 0x50696948u);
  // Slots are counted as 4-byte pointers, so this walk fits a 32-bit build.
  for (size_t slot = 0; slot < sizeof(EFI_HII_PROTOCOL) / 4; ++slot) {
    EXPECT_NE(reinterpret_cast<void* const*>(hii)[slot], nullptr) << "slot " << slot;
  }

  // Taken after the first start, so the refused second start must give back whatever it took.
  auto before = Snapshot();
  EXPECT_EQ(images().Run("HiiDatabaseService").status, EFI_DEVICE_ERROR);
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &EFI_HII_PROTOCOL_GUID, nullptr, &count, &handles), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  bs()->FreePool(handles);
  EXPECT_EQ(Snapshot(), before);
}

// Fails the first and then the second allocation of the entry point. In the second round the first
// allocation has succeeded, so it must be freed again.
TEST_F(EntryTest, AllocationFailuresAtEntryInstallNothingAndLeakNothing) {
  for (uint32_t nth : {1u, 2u}) {
    // Loaded before the snapshot, so that memory belonging to the loaded image does not count as a
    // leak of the entry point.
    fwp::ImageRecord* image = images().Load("HiiDatabaseService");
    ASSERT_NE(image, nullptr);
    auto before = Snapshot();
    platform().Faults().FailPoolAllocation(nth);
    EXPECT_EQ(images().Start(*image), EFI_OUT_OF_RESOURCES) << "allocation " << nth;
    EXPECT_EQ(Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID), nullptr);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Here both allocations succeed and only publishing the interface fails, which is the last point
// at which the entry has to undo its work.
TEST_F(EntryTest, AFailedInstallFreesBothRecords) {
  fwp::ImageRecord* image = images().Load("HiiDatabaseService");
  ASSERT_NE(image, nullptr);
  auto before = Snapshot();
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(images().Start(*image), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Snapshot(), before);
}

using RegistryTest = HiiTest;

// A new handle is the largest one in use plus 1. Removing 3 leaves 2 as the largest, so 3 comes
// back; removing 1 leaves 3 as the largest, so the next is 4 and the gap at 1 stays.
TEST_F(RegistryTest, HandlesAreNumberedAfterTheLargestAndReused) {
  Bytes ifr = SimpleIfr();
  EXPECT_EQ(Register(nullptr, {&ifr}), 1);
  EXPECT_EQ(Register(nullptr, {&ifr}), 2);
  EXPECT_EQ(Register(nullptr, {&ifr}), 3);
  EXPECT_EQ(hii->RemovePack(hii, 3), EFI_SUCCESS);
  EXPECT_EQ(Register(nullptr, {&ifr}), 3);
  EXPECT_EQ(hii->RemovePack(hii, 1), EFI_SUCCESS);
  EXPECT_EQ(Handles(), (std::vector<EFI_HII_HANDLE>{2, 3}));
  EXPECT_EQ(Register(nullptr, {&ifr}), 4);
  EXPECT_EQ(Handles(), (std::vector<EFI_HII_HANDLE>{2, 3, 4}));
}

TEST_F(RegistryTest, HandleNumbersWrapToTheSmallestFreeOneInsteadOfZero) {
  Bytes ifr = SimpleIfr();
  ASSERT_EQ(Register(nullptr, {&ifr}), 1);
  EFI_HII_HANDLE last = Register(nullptr, {&ifr});
  // Registers the next handle before removing the last one, so the largest number survives and the
  // count climbs. Removing first would leave 1 as the largest and hand out 2 over and over. At
  // most three records exist at a time.
  while (last < 0xFFFF) {
    EFI_HII_HANDLE next = Register(nullptr, {&ifr});
    ASSERT_EQ(next, last + 1);
    ASSERT_EQ(hii->RemovePack(hii, last), EFI_SUCCESS);
    last = next;
  }
  EXPECT_EQ(Handles(), (std::vector<EFI_HII_HANDLE>{1, 0xFFFF}));
  // 0xFFFF + 1 would be 0 in 16 bits, and 0 is no valid handle. With 1 and 0xFFFF taken, the
  // smallest free number is 2, then 3.
  EXPECT_EQ(Register(nullptr, {&ifr}), 2);
  EXPECT_EQ(Register(nullptr, {&ifr}), 3);
}

TEST_F(RegistryTest, FontsAloneMakeNoHandle) {
  Bytes font = FontPack({Narrow(u'A', 0x18)});
  Bytes handles = HandlesPack(1, 2, 3, 4, 5);
  Packages p(nullptr, {&font, &handles});
  // A value no registration here would give, which shows that the output is left alone when no
  // record is made.
  EFI_HII_HANDLE handle = 0x7777;
  EXPECT_EQ(hii->NewPack(hii, p.get(), &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, 0x7777);
  // The length offers room for handles although the buffer is null. With no record the call must
  // report a length of 0 and not touch the buffer.
  UINT16 length = 10;
  EXPECT_EQ(hii->FindHandles(hii, &length, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(length, 0);
  // The font was taken all the same.
  EXPECT_EQ(GlyphStatus(u'A'), EFI_SUCCESS);
}

TEST_F(RegistryTest, StringsWithoutFormsGetAMadeUpFormSet) {
  Bytes strings = EnglishStrings();
  EFI_HII_HANDLE handle = Register(&kOtherGuid, {&strings});
  ASSERT_EQ(handle, 1);
  // The made-up form set carries the GUID of the package block and uses token 2, the first string
  // after the two names ("Hello"), as its title.
  Bytes expected = Ifr().FormSet(kOtherGuid, 2, 0).EndFormSet().Pack();
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(Forms(handle), expected);

  // Without a GUID there is nothing to identify the made-up form set by, so strings alone are
  // refused.
  EXPECT_EQ(Register(nullptr, {&strings}, EFI_INVALID_PARAMETER), 0);
  EXPECT_TRUE(Handles() == std::vector<EFI_HII_HANDLE>{1});
}

// The same mismatch is refused with strings and accepted without them. The third call shows that
// matching GUIDs with strings do work.
TEST_F(RegistryTest, TheFormSetGuidMustMatchGuidIdOnlyWhenStringsComeAlong) {
  Bytes ifr = SimpleIfr(kFormSetGuid);
  Bytes strings = EnglishStrings();
  EXPECT_EQ(Register(&kOtherGuid, {&ifr, &strings}, EFI_INVALID_PARAMETER), 0);
  EXPECT_EQ(Register(&kOtherGuid, {&ifr}), 1);
  EXPECT_EQ(Register(&kFormSetGuid, {&ifr, &strings}), 2);
}

// The packs differ in size as well as content (48 and 52 bytes), so keeping the first or joining
// both would show.
TEST_F(RegistryTest, OnlyTheLastIfrPackIsKept) {
  Bytes first = Ifr().FormSet(kFormSetGuid).Label(1).EndFormSet().Pack();
  Bytes second = Ifr().FormSet(kFormSetGuid).Label(2).Label(3).EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&first, &second});
  EXPECT_EQ(Forms(handle), second);
}

TEST_F(RegistryTest, TwoStringListsAreJoinedWithOneTerminator) {
  Bytes eng = StringPack(u"eng", u"English").Add(u"One").Add(u"Two").Build();
  Bytes fra = StringPack(u"fra", u"Francais").Add(u"Un").Build();
  Bytes spa = StringPack(u"spa", u"Espanol").Add(u"Uno").Build();
  Bytes listA = StringList({eng, fra});
  Bytes listB = StringList({spa});
  Bytes ifr = SimpleIfr();
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&ifr, &listA, &listB});

  Bytes joined = StringList({eng, fra, spa});
  // Joining drops the 22-byte terminator of the first list. If it stayed, a reader would stop
  // there and never reach the Spanish pack.
  ASSERT_EQ(joined.size(), listA.size() + listB.size() - 22);
  UINTN length = 0;
  // Token 0 with no language stands for the whole list. The first call, with a length of 0, only
  // asks for the size in bytes.
  ASSERT_EQ(hii->GetString(hii, handle, 0, FALSE, nullptr, &length, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(length, joined.size());
  Bytes got(length);
  ASSERT_EQ(hii->GetString(hii, handle, 0, FALSE, nullptr, &length, reinterpret_cast<CHAR16*>(got.data())),
            EFI_SUCCESS);
  EXPECT_EQ(got, joined);
  EFI_STRING languages = nullptr;
  ASSERT_EQ(hii->GetPrimaryLanguages(hii, handle, &languages), EFI_SUCCESS);
  // The language codes of all packs follow each other without separators, in pack order. The
  // caller owns the returned buffer and frees it.
  EXPECT_EQ(std::u16string(languages), u"engfraspa");
  bs()->FreePool(languages);
}

TEST_F(RegistryTest, FindHandlesReportsTheLengthItNeeds) {
  Bytes ifr = SimpleIfr();
  Register(nullptr, {&ifr});
  Register(nullptr, {&ifr});
  // Lengths are in bytes: 2 holds one handle, while two handles need 4. The failed call updates
  // the length but writes no handle, so repeating it with the same variable succeeds.
  UINT16 length = 2;
  EFI_HII_HANDLE buffer[2] = {0x5555, 0x5555};
  EXPECT_EQ(hii->FindHandles(hii, &length, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[0], 0x5555);
  EXPECT_EQ(hii->FindHandles(hii, &length, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
}

TEST_F(RegistryTest, MembersRefuseBadArguments) {
  Bytes ifr = SimpleIfr();
  Packages p(nullptr, {&ifr});
  // A block with a pack count of 0, refused even though its pointer is valid.
  Packages none(nullptr, {});
  EFI_HII_HANDLE handle = 0;
  UINT16 length = 0;
  EXPECT_EQ(hii->NewPack(nullptr, p.get(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewPack(hii, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewPack(hii, none.get(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewPack(hii, p.get(), nullptr), EFI_INVALID_PARAMETER);  // a record would need a handle
  EXPECT_EQ(hii->FindHandles(nullptr, &length, &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->FindHandles(hii, nullptr, &handle), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Handles().empty());
  ASSERT_EQ(hii->NewPack(hii, p.get(), &handle), EFI_SUCCESS);
  EXPECT_EQ(hii->RemovePack(nullptr, handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->RemovePack(hii, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->RemovePack(hii, 9), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handles(), std::vector<EFI_HII_HANDLE>{1});
  EXPECT_EQ(hii->RemovePack(hii, 1), EFI_SUCCESS);
  // The handle was valid a moment ago; removing it twice must be refused like a number that was
  // never given out.
  EXPECT_EQ(hii->RemovePack(hii, 1), EFI_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AllocationFailuresInNewPackChangeNothing) {
  Bytes ifr = SimpleIfr();
  // The font stands first in the package. If it were taken while the packs are being walked, its
  // glyph would remain after a later allocation fails.
  Bytes font = FontPack({Narrow(u'Q', 0x18)});
  for (uint32_t nth : {1u, 2u}) {
    auto before = Snapshot();
    platform().Faults().FailPoolAllocation(nth);
    EXPECT_EQ(Register(nullptr, {&font, &ifr}, EFI_OUT_OF_RESOURCES), 0);
    EXPECT_TRUE(Handles().empty());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(GlyphStatus(u'Q'), EFI_NOT_FOUND) << "font taken early";
  }
}

// ---- malformed packages: refused whole, the database left as it was ----

struct MalformedCase {
  const char* name;
  Bytes (*make)();
};

// Changes only the Length field of the copy and leaves the bytes there, so the claim and the real
// size part ways.
Bytes WithLength(Bytes b, uint32_t length) {
  Set32(b, 0, length);
  return b;
}

// The cases below patch this layout: a three-entry pointer table at 22, "eng" at 34, "English" at
// 42 and "Text" at 58, 68 bytes in all. The pointer of token 2 is at 22 + 4 * 2 = 30.
Bytes Stringy() { return StringPack(u"eng", u"English").Add(u"Text").Build(); }

const MalformedCase kMalformed[] = {
    {"pack shorter than its header", [] { return WithLength(SimpleIfr(), 4); }},
    {"IFR operation of Length 0",
     [] { return Ifr().FormSet(kFormSetGuid).Raw({EFI_IFR_SUBTITLE_OP, 0, 0, 0}).EndFormSet().Pack(); }},
    {"IFR operation running past the pack",
     [] { return Ifr().FormSet(kFormSetGuid).Raw({EFI_IFR_SUBTITLE_OP, 40}).Pack(); }},
    {"IFR pack Length cutting an operation",
     [] {
       // A Length of 43 instead of 44 leaves only the first byte of the two-byte END_FORM_SET
       // inside the pack.
       Bytes b = SimpleIfr();
       return WithLength(b, static_cast<uint32_t>(b.size() - 1));
     }},
    {"IFR without END_FORM_SET", [] { return Ifr().FormSet(kFormSetGuid).Label(1).Pack(); }},
    {"IFR without a form set", [] { return Ifr().Form(1, 2).EndForm().EndFormSet().Pack(); }},
    {"form set shorter than its fields",
     [] { return Ifr().Raw({EFI_IFR_FORM_SET_OP, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
              .EndFormSet()
              .Pack(); }},
    {"numeric too short for its default",
     [] { return Ifr().FormSet(kFormSetGuid).Raw({EFI_IFR_NUMERIC_OP, 12, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})
              .EndFormSet()
              .Pack(); }},
    {"variable store name without its 0",
     [] {
       // The form set takes 36 bytes. In the variable store 22 fixed bytes and the 3 of "Abc"
       // precede the 0, which puts it at 36 + 25.
       Bytes ops = Ifr().FormSet(kFormSetGuid).VarStore(kStoreGuid, 1, 4, "Abc").Ops();
       ops[36 + 25] = 'd';  // the name's 0
       Ifr raw;
       // Raw takes only a braced list, so the patched operations are passed on one byte at a time.
       for (uint8_t b : ops) raw.Raw({b});
       return raw.EndFormSet().Pack();
     }},
    {"string pack Length below its header", [] { return WithLength(StringList({Stringy()}), 12); }},
    {"NumStringPointers larger than the pack holds",
     [] {
       Bytes b = StringList({Stringy()});
       // The count is at offset 14. A thousand pointers would need a table of 4000 bytes.
       Set32(b, 14, 1000);
       return b;
     }},
    {"NumStringPointers that overflows the table size",
     [] {
       Bytes b = StringList({Stringy()});
       // Four times 0x40000001 is 0x100000004, which is 4 in 32 bits. A check on the wrapped
       // product would accept this count.
       Set32(b, 14, 0x40000001);
       return b;
     }},
    {"string pointer outside the pack",
     [] {
       Bytes b = StringList({Stringy()});
       Set32(b, 22 + 4 * 2, 0x100000);
       return b;
     }},
    {"string that runs to the pack's end without its 0",
     [] {
       Bytes p = Stringy();
       // Points token 2 at the last byte of the pack, which leaves half a character and no
       // complete 0. The terminator's zeros follow directly, so a search that ignored the pack's
       // end would find a 0 there.
       Set32(p, 22 + 4 * 2, static_cast<uint32_t>(p.size() - 1));
       return StringList({p});
     }},
    {"LanguageNameString outside the pack",
     [] {
       Bytes b = StringList({Stringy()});
       // So close to 2^32 that adding 16 wraps to 0. The bounds test must not be fooled by such a
       // sum.
       Set32(b, 6, 0xFFFFFFF0u);
       return b;
     }},
    {"language list shorter than one code",
     [] { return StringList({StringPack(u"en", u"English").Add(u"Text").Build()}); }},
    {"second pack of a list not a string pack",
     [] {
       Bytes p = Stringy();
       Bytes b = StringList({p, p});
       // The first pack stays valid, so this is caught only if the type is checked for each pack
       // of the list. The type field is 4 bytes into the second copy.
       Set16(b, p.size() + 4, EFI_HII_FONT);
       return b;
     }},
    {"font glyphs beyond the pack",
     [] {
       Bytes b = FontPack({Narrow(u'A', 1)});
       // The glyph count now says 2 while the pack has bytes for one.
       Set16(b, 6, 2);
       return b;
     }},
};

class MalformedPackTest : public HiiTest, public ::testing::WithParamInterface<MalformedCase> {};

// Registers one good record first, so that damage to existing data would show in the handles or
// the export as well as in the memory.
TEST_P(MalformedPackTest, IsRefusedAndChangesNothing) {
  Bytes ifr = SimpleIfr(kOtherGuid);
  ASSERT_EQ(Register(nullptr, {&ifr}), 1);
  auto before = Snapshot();
  Bytes exportBefore = Export(0);

  Bytes font = FontPack({Narrow(u'Z', 0x3C)});
  Bytes bad = GetParam().make();
  Bytes strings = StringList({Stringy()});
  Bytes goodIfr = SimpleIfr(kFormSetGuid);
  // The bad pack has valid ones on both sides. Validation must cover the whole package before
  // anything is applied, or the font in front would already have been taken.
  Packages p(&kFormSetGuid, {&font, &goodIfr, &bad, &strings});
  EFI_HII_HANDLE handle = 0x4444;
  EXPECT_EQ(hii->NewPack(hii, p.get(), &handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(handle, 0x4444);
  EXPECT_EQ(Handles(), std::vector<EFI_HII_HANDLE>{1});
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Export(0), exportBefore);
  EXPECT_EQ(GlyphStatus(u'Z'), EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Packs, MalformedPackTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           std::string n;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so other characters become underscores. Case names must still
                           // differ from each other after that.
                           for (const char* c = info.param.name; *c != 0; ++c) n += std::isalnum(*c) ? *c : '_';
                           return n;
                         });

TEST_F(RegistryTest, KeyboardAndHandlesPacksThatCannotBeTakenRefuseTheWholePackage) {
  Bytes ifr = SimpleIfr();
  KeyboardPack tooMany(Keys(0, 106));
  KeyboardPack keyOutOfRange(Keys(100, 6) /* keys 100..105 */);
  // Changed in place, which keeps the descriptor address stored in the pack valid.
  keyOutOfRange.descriptors[5].Key = 106;
  KeyboardPack noDescriptors(Keys(0, 3));
  // Clears the descriptor address at offset 6 while the count still says 3.
  Set32(noDescriptors.pack, 6, 0);
  Bytes shortHandles = WithLength(HandlesPack(1, 2, 3, 4, 5), 10);
  for (const Bytes* bad : {&tooMany.pack, &keyOutOfRange.pack, &noDescriptors.pack, &shortHandles}) {
    auto before = Snapshot();
    EXPECT_EQ(Register(nullptr, {&ifr, bad}, EFI_INVALID_PARAMETER), 0);
    EXPECT_TRUE(Handles().empty());
    EXPECT_EQ(Snapshot(), before);
  }
  // One descriptor fewer than the refused 106, which pins the limit on the count from both sides.
  KeyboardPack most(Keys(0, 105));
  EXPECT_EQ(Register(nullptr, {&ifr, &most.pack}), 1);
}

TEST_F(RegistryTest, RegisteringChangingAndRemovingManyTimesLeaksNothing) {
  Bytes ifr = Ifr().FormSet(kFormSetGuid, 1, 0, 0, 8).Form(1, 3).Label(7).Label(7).EndForm().EndFormSet().Pack();
  Bytes strings = StringList({StringPack(u"engfra", u"English").Add(u"A").Build(),
                              StringPack(u"spa", u"Espanol").Add(u"B").Build()});
  Bytes font = FontPack({Narrow(u'A', 1)});
  Bytes added = Ifr().Subtitle(3).Subtitle(4).Ops();
  // The same block serves the addition and the removal: the first uses its two subtitles, the
  // second takes two operations out again.
  Bytes update = UpdateData(added, 2);
  auto before = Snapshot();
  // Each round passes through every call that rebuilds or copies a record and then removes it. A
  // single block lost in any of them makes the final snapshot differ.
  for (int round = 0; round < 50; ++round) {
    EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&font, &ifr, &strings});
    ASSERT_NE(handle, 0);
    STRING_REF token = 0;
    ASSERT_EQ(hii->NewString(hii, nullptr, handle, &token, const_cast<CHAR16*>(u"added")), EFI_SUCCESS);
    token = 2;
    ASSERT_EQ(hii->NewString(hii, const_cast<CHAR16*>(u"eng"), handle, &token, const_cast<CHAR16*>(u"changed")),
              EFI_SUCCESS);
    ASSERT_EQ(hii->UpdateForm(hii, handle, 7, TRUE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(update.data())),
              EFI_SUCCESS);
    ASSERT_EQ(hii->UpdateForm(hii, handle, 7, FALSE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(update.data())),
              EFI_SUCCESS);
    ASSERT_EQ(hii->ResetStrings(hii, handle), EFI_SUCCESS);
    EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
    ASSERT_EQ(hii->GetDefaultImage(hii, handle, 0, &list), EFI_SUCCESS);
    // The default image is handed over to the caller, so the test has to free it before the
    // snapshots can match.
    bs()->FreePool(list);
    ASSERT_EQ(hii->RemovePack(hii, handle), EFI_SUCCESS);
  }
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace hiitest
