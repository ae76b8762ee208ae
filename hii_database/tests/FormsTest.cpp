// Forms: GetForms of the whole IFR or one form, and UpdateForm inserting and removing
// operations at labels, retitling forms and renaming the callback handle.
#include "HiiFixture.h"

namespace hiitest {
namespace {

// Adds to the fixture the two calls these tests repeat. Edits go through Update, then Forms or
// AllStrings reads the stored bytes back for comparison with a pack built by hand.
class FormsTest : public HiiTest {
 protected:
  // The block is taken by value because UpdateForm wants a mutable pointer. The copy lives until
  // the call returns, so a temporary from UpdateData can be passed straight in.
  EFI_STATUS Update(EFI_HII_HANDLE handle, EFI_FORM_LABEL label, bool add, Bytes data) {
    return hii->UpdateForm(hii, handle, label, add, reinterpret_cast<EFI_HII_UPDATE_DATA*>(data.data()));
  }
  // Asks twice: a null buffer with length 0 gets the size, then the same arguments fill a buffer
  // of that size. Token 0 with the raw flag yields the handle's string data as one block rather
  // than a single string, which lets a test compare it byte for byte.
  Bytes AllStrings(EFI_HII_HANDLE handle) {
    UINTN length = 0;
    hii->GetString(hii, handle, 0, TRUE, nullptr, &length, nullptr);
    Bytes b(length);
    EXPECT_EQ(hii->GetString(hii, handle, 0, TRUE, nullptr, &length, reinterpret_cast<CHAR16*>(b.data())),
              EFI_SUCCESS);
    return b;
  }
};

// Builds opcode, Length 6 and four copies of the tag, so Op6(1) is 2, 6, 1, 1, 1, 1. The tag shows
// which operation landed where.
Bytes Op6(uint8_t tag) { return {EFI_IFR_SUBTITLE_OP, 6, tag, tag, tag, tag}; }
// Joins the operations with nothing between them. The number of operations is not recorded here,
// so the caller must pass a matching count to UpdateData.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

TEST_F(FormsTest, GetFormsReturnsTheIfrOrOneForm) {
  Ifr ifr;
  ifr.FormSet(kFormSetGuid).Form(1, 10).Subtitle(11).EndForm().Form(2, 20).Subtitle(21).Subtitle(22).EndForm()
      .Form(3, 30).Subtitle(31).EndFormSet();
  Bytes pack = ifr.Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  EXPECT_EQ(Forms(handle), pack);
  // Ops gives the operations without the header that Pack adds: a single form comes back bare,
  // while form 0 returns the whole pack, header included.
  Bytes form2 = Ifr().Form(2, 20).Subtitle(21).Subtitle(22).EndForm().Ops();
  EXPECT_EQ(Forms(handle, 2), form2);
  Bytes form3 = Ifr().Form(3, 30).Subtitle(31).Ops();  // no END_FORM: up to END_FORM_SET
  EXPECT_EQ(Forms(handle, 3), form3);

  Bytes buffer(64, 0xEE);
  // One byte too few: the call must report the needed size through length and write nothing, not
  // even part of the form. The 0xEE filling makes a stray write visible.
  UINTN length = form2.size() - 1;
  EXPECT_EQ(hii->GetForms(hii, handle, 2, &length, buffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, form2.size());
  EXPECT_EQ(buffer, Bytes(64, 0xEE));
  length = 64;
  EXPECT_EQ(hii->GetForms(hii, handle, 2, &length, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(length, 64u);  // left as it was
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + form2.size()), form2);

  // A missing form is reported as success with buffer and length left alone, so the status does
  // not tell a caller that nothing was found.
  Bytes untouched(64, 0xEE);
  length = 64;
  EXPECT_EQ(hii->GetForms(hii, handle, 9, &length, untouched.data()), EFI_SUCCESS);  // no such form
  EXPECT_EQ(untouched, Bytes(64, 0xEE));
  EXPECT_EQ(length, 64u);

  // No package has handle 5. GetForms answers that with EFI_NOT_FOUND, whereas UpdateForm uses
  // EFI_INVALID_PARAMETER for an unknown handle.
  EXPECT_EQ(hii->GetForms(hii, 5, 0, &length, buffer.data()), EFI_NOT_FOUND);
  EXPECT_EQ(hii->GetForms(nullptr, handle, 0, &length, buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetForms(hii, handle, 0, nullptr, buffer.data()), EFI_INVALID_PARAMETER);
}

TEST_F(FormsTest, AddingAtALabelGrowsTheIfrAndKeepsTheStringsBehindIt) {
  Bytes pack = Ifr().FormSet(kFormSetGuid).Form(1, 10).Label(7).EndForm().EndFormSet().Pack();
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"kept").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&pack, &strings});
  Bytes stringsBefore = AllStrings(handle);

  ASSERT_EQ(Update(handle, 7, true, UpdateData(Cat({Op6(1), Op6(2)}), 2)), EFI_SUCCESS);
  Bytes expected =
      Ifr().FormSet(kFormSetGuid).Form(1, 10).Label(7).Raw({2, 6, 1, 1, 1, 1}).Raw({2, 6, 2, 2, 2, 2}).EndForm()
          .EndFormSet().Pack();
  Bytes now = Forms(handle);
  EXPECT_EQ(now, expected);
  // The first four bytes of the pack hold its length. It must grow with the two operations of 6
  // bytes each, or a reader would stop 12 bytes early.
  EXPECT_EQ(Get32(now.data()), pack.size() + 12);
  EXPECT_EQ(AllStrings(handle), stringsBefore);
  Bytes exported = Export(handle);
  const auto& table = *reinterpret_cast<const EFI_HII_DATA_TABLE*>(exported.data() + 18);
  // The offsets count from the start of the table, which sits at byte 18 of the export. The
  // strings follow the IFR directly, so the insertion must push their offset up by the same 12
  // bytes.
  EXPECT_EQ(table.StringDataOffset, table.IfrDataOffset + pack.size() + 12);
  EXPECT_EQ(Bytes(exported.begin() + 18 + table.StringDataOffset,
                  exported.begin() + 18 + table.StringDataOffset + stringsBefore.size()),
            stringsBefore);
}

// Issue of the rebuilt record's size: every matching label gets its copy of the operations.
TEST_F(FormsTest, EveryMatchingLabelGetsTheOperationsWithinTheNewRecord) {
  // Label 7 occurs twice or three times, and the size of the new record has to count each
  // occurrence. Label 8 stands right behind the first one and must receive nothing.
  for (int labels : {2, 3}) {
    SCOPED_TRACE(testing::Message() << labels << " labels");
    Ifr ifr;
    ifr.FormSet(kFormSetGuid).Form(1, 10).Label(7).Label(8).EndForm().Form(2, 20).Label(7).EndForm();
    if (labels == 3) ifr.Form(3, 30).Subtitle(5).Label(7).EndForm();
    ifr.EndFormSet();
    Bytes pack = ifr.Pack();
    Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"after the IFR").Build()});
    auto start = Snapshot();
    EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&pack, &strings});
    auto registered = Snapshot();
    // The lengths are 6, 6 and 3, so one copy takes 15 bytes and the IFR grows by 30 bytes for two
    // labels and by 45 for three.
    Bytes ops = Cat({Op6(0xA1), Op6(0xA2), Bytes{EFI_IFR_SUBTITLE_OP, 3, 0xA3}});

    ASSERT_EQ(Update(handle, 7, true, UpdateData(ops, 3)), EFI_SUCCESS);
    EXPECT_EQ(platform().Memory().GuardViolations(), 0u);
    // The grown record takes the place of the old one: had the old block been kept, the count
    // would be one higher.
    EXPECT_EQ(Snapshot().poolBlocks, registered.poolBlocks);

    Ifr expected;
    expected.FormSet(kFormSetGuid).Form(1, 10).Label(7);
    for (uint8_t b : ops) expected.Raw({b});
    expected.Label(8).EndForm().Form(2, 20).Label(7);
    for (uint8_t b : ops) expected.Raw({b});
    expected.EndForm();
    if (labels == 3) {
      expected.Form(3, 30).Subtitle(5).Label(7);
      for (uint8_t b : ops) expected.Raw({b});
      expected.EndForm();
    }
    expected.EndFormSet();
    Bytes now = Forms(handle);
    EXPECT_EQ(now, expected.Pack());
    EXPECT_EQ(Get32(now.data()), pack.size() + labels * ops.size());
    // The string lies behind the grown IFR, so reading it through its token shows that the strings
    // were moved along and are still found.
    std::u16string s;
    ASSERT_EQ(String(handle, 2, &s), EFI_SUCCESS);
    EXPECT_EQ(s, u"after the IFR");

    // And back: removing three after each label restores the original bytes.
    ASSERT_EQ(Update(handle, 7, false, UpdateData({}, 3)), EFI_SUCCESS);
    EXPECT_EQ(Forms(handle), pack);
    // Removing the package must bring memory back to the state before registration, which would
    // expose a block leaked by either update.
    ASSERT_EQ(hii->RemovePack(hii, handle), EFI_SUCCESS);
    EXPECT_EQ(Snapshot(), start);
  }
}

TEST_F(FormsTest, RemovingStopsAtTheEndOfTheFormALabelOrTheFormSet) {
  struct Case {
    const char* name;
    Bytes before;
    // The number of operations to drop after the label. It is an upper limit, since the drop can
    // end sooner.
    uint16_t count;
    Bytes after;
  } cases[] = {
      {"fewer operations than asked before END_FORM",
       Ifr().FormSet(kFormSetGuid).Form(1, 1).Label(7).Subtitle(1).Subtitle(2).Subtitle(3).EndForm().Subtitle(9)
           .EndFormSet().Pack(),
       5, Ifr().FormSet(kFormSetGuid).Form(1, 1).Label(7).EndForm().Subtitle(9).EndFormSet().Pack()},
      {"the count reached",
       Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(1).Subtitle(2).Subtitle(3).EndFormSet().Pack(), 2,
       Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(3).EndFormSet().Pack()},
      {"a label ends the drop and is kept without being treated as one",
       Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(1).Label(7).Subtitle(2).EndForm().EndFormSet().Pack(), 4,
       Ifr().FormSet(kFormSetGuid).Label(7).Label(7).Subtitle(2).EndForm().EndFormSet().Pack()},
      {"END_FORM_SET is never dropped",
       Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(1).EndFormSet().Pack(), 5,
       Ifr().FormSet(kFormSetGuid).Label(7).EndFormSet().Pack()},
      {"a count of 0 drops nothing", Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(1).EndFormSet().Pack(), 0,
       Ifr().FormSet(kFormSetGuid).Label(7).Subtitle(1).EndFormSet().Pack()},
  };
  // Each case registers its own package and leaves it in place; the update is addressed by handle,
  // so the earlier ones do not matter.
  for (const auto& c : cases) {
    EFI_HII_HANDLE handle = Register(nullptr, {&c.before});
    // For a removal the block carries only a count and no operations, unlike an insertion, where
    // the count tells how many operations follow.
    ASSERT_EQ(Update(handle, 7, false, UpdateData({}, c.count)), EFI_SUCCESS) << c.name;
    EXPECT_EQ(Forms(handle), c.after) << c.name;
  }
}

TEST_F(FormsTest, TitlesAndTheCallbackHandleCanBeChanged) {
  Bytes pack = Ifr().FormSet(kFormSetGuid, 1, 2, 0x1111).Form(1, 10).EndForm().Form(2, 20).EndForm().EndFormSet()
                   .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  // Label 99 does not occur in the pack, yet the callback handle and both form titles change:
  // these edits apply to the whole form set and do not depend on a label match.
  ASSERT_EQ(Update(handle, 99, true, UpdateData({}, 0, true, 0xABCD, true, 77)), EFI_SUCCESS);
  EXPECT_EQ(Forms(handle),
            Ifr().FormSet(kFormSetGuid, 1, 2, 0xABCD).Form(1, 77).EndForm().Form(2, 77).EndForm().EndFormSet().Pack());
  ASSERT_EQ(Update(handle, 99, true, UpdateData({}, 0)), EFI_SUCCESS);  // nothing asked: unchanged
  // Byte 46 is the title of the first form: 6 bytes of pack header, 36 of the form set operation,
  // then 4 into the form operation.
  EXPECT_EQ(Get16(Forms(handle).data() + 6 + 36 + 4), 77);
}

TEST_F(FormsTest, BytesAfterEndFormSetStayWithTheIfr) {
  // The three extra bytes are not operations, so they must be copied as they are and not parsed;
  // the pack length covers them too.
  Bytes pack = Ifr().FormSet(kFormSetGuid).Label(7).EndFormSet().Raw({0xDE, 0xAD, 0xBE}).Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  ASSERT_EQ(Update(handle, 7, true, UpdateData(Op6(5), 1)), EFI_SUCCESS);
  EXPECT_EQ(Forms(handle), Ifr().FormSet(kFormSetGuid).Label(7).Raw({2, 6, 5, 5, 5, 5}).EndFormSet()
                               .Raw({0xDE, 0xAD, 0xBE}).Pack());
}

TEST_F(FormsTest, MalformedUpdatesAndBadArgumentsChangeNothing) {
  Bytes pack = Ifr().FormSet(kFormSetGuid).Label(7).EndFormSet().Pack();
  Bytes strings = StringList({StringPack(u"eng", u"English").Build()});
  EFI_HII_HANDLE handle = Register(&kFormSetGuid, {&pack, &strings});
  auto memory = Snapshot();
  // The first case puts a sound operation before the bad one, so the whole list has to be checked
  // before the stored IFR is touched. A Length of 0 would also keep a walk over the operations
  // from advancing.
  struct Case {
    const char* name;
    Bytes ops;
    uint16_t count;
  } cases[] = {
      {"an operation of Length 0", Cat({Op6(1), Bytes{EFI_IFR_SUBTITLE_OP, 0, 0, 0}}), 2},
      {"an operation of Length 1", Bytes{EFI_IFR_SUBTITLE_OP, 1}, 1},
      {"a form set too short for its fields", Bytes{EFI_IFR_FORM_SET_OP, 4, 0, 0}, 1},
      {"a label too short for its id", Bytes{EFI_IFR_LABEL_OP, 3, 0}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Update(handle, 7, true, UpdateData(c.ops, c.count)), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(Forms(handle), pack) << c.name;
  }
  Bytes good = UpdateData(Op6(1), 1);
  auto* data = reinterpret_cast<EFI_HII_UPDATE_DATA*>(good.data());
  EXPECT_EQ(hii->UpdateForm(nullptr, handle, 7, TRUE, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->UpdateForm(hii, 9, 7, TRUE, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->UpdateForm(hii, handle, 7, TRUE, nullptr), EFI_INVALID_PARAMETER);
  // Makes the next pool allocation fail. The old record must survive until its replacement exists,
  // so the forms and the memory snapshot are compared again afterwards.
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(hii->UpdateForm(hii, handle, 7, TRUE, data), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Forms(handle), pack);
  EXPECT_EQ(Snapshot(), memory);
}

TEST_F(FormsTest, AnInsertionTooLargeToHoldIsRefused) {
  Ifr ifr;
  ifr.FormSet(kFormSetGuid);
  for (int i = 0; i < 200; ++i) ifr.Label(7);
  Bytes pack = ifr.EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  // 65535 operations of 255 bytes after each of 200 labels: about 3.3 GB.
  Bytes ops;
  // Uses the largest 16-bit count and the largest one-byte Length. One copy is 65535 * 255 =
  // 16,711,425 bytes, and 200 copies make 3,342,285,000, which still fits in an unsigned 32-bit
  // length, so the refusal cannot come from that sum wrapping round.
  for (int i = 0; i < 65535; ++i) {
    ops.push_back(EFI_IFR_SUBTITLE_OP);
    ops.push_back(255);
    ops.insert(ops.end(), 253, 0);
  }
  auto memory = Snapshot();
  EXPECT_EQ(Update(handle, 7, true, UpdateData(ops, 65535)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Forms(handle), pack);
  EXPECT_EQ(Snapshot(), memory);
}

}  // namespace
}  // namespace hiitest
