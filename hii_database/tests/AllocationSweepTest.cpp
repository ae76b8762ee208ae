// Every pool allocation of the HII database failed in turn, over the entry point and the members
// that allocate: NewPack of forms and strings, NewString in one and in every language,
// ResetStrings, UpdateForm, the language lists and GetDefaultImage (fonts, keyboards and
// RemovePack allocate nothing). A call that fails leaves the exported database, the handles,
// the glyphs and the keyboard layout as they were.
#include <list>
#include <sstream>

#include "PackBuilder.h"
#include "platform/testing/AllocationSweep.h"

namespace hiitest {
namespace {

using fwp::testing::HexText;
using fwp::testing::SweepAllocations;
using fwp::testing::SweepCase;
using fwp::testing::SweepWorld;

// One instance carries a case from set-up through the call to the observation. The hii member
// stays null until Start has run, and Observe relies on that to tell the entry point case from the
// others.
struct HiiWorld : SweepWorld {
  fwp::ImageRecord* image = nullptr;
  EFI_HII_PROTOCOL* hii = nullptr;
  EFI_HII_HANDLE handle = 0;  // the package the set-up registered
  // A list, because NewPack keeps pointers to its elements while it adds more. A vector could move
  // the elements as it grows and leave those pointers dangling.
  std::list<Bytes> kept;      // packs that must outlive the call

  void Start() {
    Need("HiiDatabaseService");
    hii = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    ASSERT_NE(hii, nullptr);
  }
  EFI_STATUS NewPack(std::initializer_list<Bytes> packs, const EFI_GUID* guid, EFI_HII_HANDLE* out) {
    // The elements of the initializer list die with the caller's expression, so each pack is first
    // copied into kept and only the copy's address is handed on.
    std::vector<const Bytes*> pointers;
    for (const Bytes& p : packs) {
      kept.push_back(p);
      pointers.push_back(&kept.back());
    }
    // EFI_HII_PACKAGES is laid out by hand as 32-bit words: the pack count, the GUID's address,
    // then one address for each pack, so two packs make four words. The addresses are cut to 32
    // bits, so the GUID and the packs must lie below 4 GB.
    std::vector<uint32_t> words = {static_cast<uint32_t>(pointers.size()),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(guid))};
    for (const Bytes* p : pointers) words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->data())));
    return hii->NewPack(hii, reinterpret_cast<EFI_HII_PACKAGES*>(words.data()), out);
  }
};

// Forms with a label, a variable store and defaults, and strings in three languages.
Bytes FormsPack() {
  // Label 7 is where the two UpdateForm cases work. The check box comes before VarStoreSelect and
  // so belongs to the form set's own 4-byte variable, while the numeric question comes after it
  // and belongs to store 0x20, whose two bytes it fills.
  return Ifr()
      .FormSet(kFormSetGuid, 1, 0, 0, 4)
      .VarStore(kStoreGuid, 0x20, 2, "Store")
      .Form(1, 2)
      .Label(7)
      .Checkbox(0, EFI_IFR_FLAG_DEFAULT)
      .VarStoreSelect(0x20)
      .Numeric(0, 2, 0x1234)
      .EndForm()
      .EndFormSet()
      .Pack();
}
Bytes Strings() {
  // The three packs hold equally many strings, so a token means the same entry in each language.
  // The first pack's code string holds two three-letter codes, "eng" and then "fra", which gives
  // the GetSecondaryLanguages case a secondary language to find.
  return StringList({StringPack(u"engfra", u"English").Add(u"one").Add(u"two").Build(),
                     StringPack(u"fra", u"Francais").Add(u"un").Add(u"deux").Build(),
                     StringPack(u"spa", u"Espanol").Add(u"uno").Add(u"dos").Build()});
}

// Set-up for the cases that need an existing package. Its NewString call passes a null language
// and token 0, which adds "added" to every language, so the later calls work on string packs that
// have already been changed once.
void Registered(HiiWorld& w) {
  w.Start();
  ASSERT_EQ(w.NewPack({FormsPack(), Strings()}, &kFormSetGuid, &w.handle), EFI_SUCCESS);
  STRING_REF token = 0;
  ASSERT_EQ(w.hii->NewString(w.hii, nullptr, w.handle, &token, const_cast<CHAR16*>(u"added")), EFI_SUCCESS);
}

// The database as a caller sees it: the handles, the export of everything, every glyph of the
// characters the tests' fonts carry, and the keyboard layout.
std::string Observe(HiiWorld& w) {
  std::ostringstream out;
  // Only the entry point case gets here without an interface, since its set-up loads the image
  // without calling Start. There is no database to export yet, so whether the protocol is
  // installed is all that gets compared.
  if (w.hii == nullptr) {
    out << "protocol " << (w.Locate<VOID>(EFI_HII_PROTOCOL_GUID) != nullptr);
    return out.str();
  }
  UINT16 length = 0;
  // The first call passes a length of 0 to learn the size in bytes. Handles take two bytes each,
  // hence length / 2. With no package registered the call gives another status and no handle line
  // is written.
  if (w.hii->FindHandles(w.hii, &length, nullptr) == EFI_BUFFER_TOO_SMALL) {
    std::vector<EFI_HII_HANDLE> handles(length / 2);
    EXPECT_EQ(w.hii->FindHandles(w.hii, &length, handles.data()), EFI_SUCCESS);
    for (EFI_HII_HANDLE h : handles) out << "handle " << h << '\n';
  }
  UINTN size = 0;
  // Handle 0 asks for all packages. The sizing call must report EFI_BUFFER_TOO_SMALL even for an
  // empty database, because the export header alone needs room.
  EXPECT_EQ(w.hii->ExportDatabase(w.hii, 0, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  Bytes exported(size);
  EXPECT_EQ(w.hii->ExportDatabase(w.hii, 0, &size, exported.data()), EFI_SUCCESS);
  out << "export " << HexText(exported.data(), exported.size()) << '\n';
  for (char16_t c : {u'a', u'b', u'\x4E00'}) {
    CHAR16 text[] = {c, 0};
    UINT16 index = 0, width = 0;
    UINT32 state = 0;
    UINT8* glyph = nullptr;
    // The status goes into the text as well, so a glyph that appears or disappears shows up as a
    // difference. A wide glyph (width 2) has 38 bytes, 19 rows of two, and a narrow one has 19.
    EFI_STATUS status = w.hii->GetGlyph(w.hii, text, &index, &glyph, &width, &state);
    out << "glyph " << static_cast<int>(c) << ' ' << status;
    if (!EFI_ERROR(status)) out << ' ' << width << ' ' << HexText(glyph, width == 2 ? 38 : 19);
    out << '\n';
  }
  UINT16 count = 0;
  EFI_KEY_DESCRIPTOR keys[256] = {};
  // On input count is the room in keys, on output the number of descriptors returned, and only
  // that many are written out. When there is no layout the line is missing, which also counts as a
  // difference if one turns up.
  count = 256;
  if (!EFI_ERROR(w.hii->GetKeyboardLayout(w.hii, &count, keys))) out << "keys " << HexText(keys, count * sizeof keys[0]);
  return out.str();
}

// Token 0 adds a string and another value replaces that token's text; a null language means every
// language. The token is a by-value parameter, so a number handed back through its address is
// dropped.
EFI_STATUS NewString(HiiWorld& w, const char16_t* language, STRING_REF token, const char16_t* text) {
  return w.hii->NewString(w.hii, const_cast<CHAR16*>(language), w.handle, &token, const_cast<CHAR16*>(text));
}

std::vector<SweepCase<HiiWorld>> Cases() {
  std::vector<SweepCase<HiiWorld>> cases;
  // Loading belongs to the set-up, so that only allocations made while the image starts are swept.
  // The loaded image reaches the call through w.image.
  cases.push_back({"EntryPoint", [](HiiWorld& w) { w.image = w.images().Load("HiiDatabaseService"); },
                   [](HiiWorld& w) { return w.images().Start(*w.image); }, Observe});
  // The set-up only starts the service, so here a failed call must leave a database without
  // packages. The new handle stays local because Observe finds handles through FindHandles.
  cases.push_back({"NewPackFormsAndStrings", [](HiiWorld& w) { w.Start(); },
                   [](HiiWorld& w) {
                     EFI_HII_HANDLE h = 0;
                     return w.NewPack({FormsPack(), Strings()}, &kFormSetGuid, &h);
                   },
                   Observe});
  // Registers a second package under another GUID beside the one from the set-up, so a failure has
  // existing content it could damage.
  cases.push_back({"NewPackStringsOnly", Registered,
                   [](HiiWorld& w) {
                     EFI_HII_HANDLE h = 0;
                     return w.NewPack({Strings()}, &kOtherGuid, &h);
                   },
                   Observe});
  cases.push_back({"NewStringAddOneLanguage", Registered,
                   [](HiiWorld& w) { return NewString(w, u"fra", 0, u"nouveau"); }, Observe});
  // The pack is addressed by its primary code "eng" although its code string is "engfra". The new
  // text differs in length from the old, so the strings behind it cannot simply stay where they
  // are.
  cases.push_back({"NewStringReplaceOneLanguage", Registered,
                   [](HiiWorld& w) { return NewString(w, u"eng", 2, u"TWO, longer"); }, Observe});
  cases.push_back({"NewStringAddEveryLanguage", Registered,
                   [](HiiWorld& w) { return NewString(w, nullptr, 0, u"everywhere"); }, Observe});
  cases.push_back({"NewStringReplaceEveryLanguage", Registered,
                   [](HiiWorld& w) { return NewString(w, nullptr, 3, u"x"); }, Observe});
  cases.push_back({"ResetStrings", Registered, [](HiiWorld& w) { return w.hii->ResetStrings(w.hii, w.handle); },
                   Observe});
  // The data carries a single subtitle opcode of 4 bytes: opcode, length 4, and the 16-bit token 9
  // with its low byte first. TRUE asks for it to be added at label 7.
  cases.push_back({"UpdateFormAdd", Registered,
                   [](HiiWorld& w) {
                     Bytes data = UpdateData({EFI_IFR_SUBTITLE_OP, 4, 9, 0}, 1, true, 0, true, 5);
                     return w.hii->UpdateForm(w.hii, w.handle, 7, TRUE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(data.data()));
                   },
                   Observe});
  // With FALSE, opcodes are taken away at label 7, so the update data carries none of its own.
  cases.push_back({"UpdateFormRemove", Registered,
                   [](HiiWorld& w) {
                     Bytes data = UpdateData({}, 1);
                     return w.hii->UpdateForm(w.hii, w.handle, 7, FALSE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(data.data()));
                   },
                   Observe});
  // The caller owns the returned list. It is freed before the case ends so that a successful call
  // leaves no pool block behind.
  cases.push_back({"GetPrimaryLanguages", Registered,
                   [](HiiWorld& w) {
                     EFI_STRING list = nullptr;
                     EFI_STATUS status = w.hii->GetPrimaryLanguages(w.hii, w.handle, &list);
                     if (!EFI_ERROR(status)) w.bs()->FreePool(list);
                     return status;
                   },
                   Observe});
  cases.push_back({"GetSecondaryLanguages", Registered,
                   [](HiiWorld& w) {
                     EFI_STRING list = nullptr;
                     EFI_STATUS status =
                         w.hii->GetSecondaryLanguages(w.hii, w.handle, const_cast<CHAR16*>(u"eng"), &list);
                     // A successful call may also leave the list null, and then there is nothing
                     // to free.
                     if (!EFI_ERROR(status) && list != nullptr) w.bs()->FreePool(list);
                     return status;
                   },
                   Observe});
  cases.push_back({"GetDefaultImage", Registered,
                   [](HiiWorld& w) {
                     EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
                     EFI_STATUS status = w.hii->GetDefaultImage(w.hii, w.handle, 0, &list);
                     if (!EFI_ERROR(status)) w.bs()->FreePool(list);
                     return status;
                   },
                   Observe});
  return cases;
}

class HiiAllocationSweep : public ::testing::TestWithParam<SweepCase<HiiWorld>> {};

TEST_P(HiiAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(GetParam());
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Members, HiiAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace hiitest
