// GetDefaultImage: the layout of the returned list, override variables, current values read
// through GetVariable or the form callback, and the IFR defaults laid over them.
#include "HiiFixture.h"

namespace hiitest {
namespace {

// The tests register a form pack, set the variables it may draw on, and compare the bytes that
// Image copies out of the returned list.
class DefaultImageTest : public HiiTest {
 protected:
  struct Variable {
    std::u16string name;
    uint16_t id;
    EFI_GUID guid;
    Bytes data;
  };
  // Reads the list back, checking the layout rules on the way: each pack right after its node,
  // its data right after its name, the next node right after the data, the last link null.
  std::vector<Variable> Image(EFI_HII_HANDLE handle, UINTN mask = 0, size_t* blockSize = nullptr) {
    EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
    EXPECT_EQ(hii->GetDefaultImage(hii, handle, mask, &list), EFI_SUCCESS);
    std::vector<Variable> out;
    if (list == nullptr) return out;
    // The list is a single pool allocation, so freeing its first node frees everything. The size
    // of that block lets a test compare the room reserved with the room used.
    const fwp::Allocation* block = platform().Memory().Find(list);
    EXPECT_NE(block, nullptr);
    if (blockSize != nullptr && block != nullptr) *blockSize = block->size;
    const uint8_t* node = reinterpret_cast<const uint8_t*>(list);
    while (node != nullptr) {
      // A node is 8 bytes: the 32-bit address of the next node, then the 32-bit address of its
      // pack, which follows directly at node + 8.
      const uint8_t* pack = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Get32(node + 4)));
      EXPECT_EQ(pack, node + 8);
      // Offsets within a pack: length at 0, type at 4, GUID at 6, name size in bytes at 22, id at
      // 26, name at 28. The data comes right after the name.
      uint32_t nameBytes = Get32(pack + 22);
      Variable v;
      // The bound leaves out the terminating 0. "Setup" takes 12 bytes, so i runs from 0 to 8 and
      // yields five characters.
      for (uint32_t i = 0; i + 2 < nameBytes; i += 2) v.name.push_back(Get16(pack + 28 + i));
      v.id = Get16(pack + 26);
      std::memcpy(&v.guid, pack + 6, 16);
      EXPECT_EQ(Get16(pack + 4), EFI_HII_VARIABLE);
      // The pack length covers header, name and data, so the data size is what remains: 56 - 28 -
      // 12 = 16 for a 16-byte "Setup".
      uint32_t dataSize = Get32(pack) - 28 - nameBytes;
      const uint8_t* data = pack + 28 + nameBytes;
      v.data.assign(data, data + dataSize);
      out.push_back(v);
      const uint8_t* next = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Get32(node)));
      EXPECT_TRUE(next == nullptr || next == data + dataSize);
      if (block != nullptr) {
        // The links alone would not show a list that runs past its allocation, so each pack's end
        // is also held against the end of the block.
        EXPECT_LE(data + dataSize, reinterpret_cast<const uint8_t*>(block->address) + block->size);
      }
      node = next;
    }
    bs()->FreePool(list);
    return out;
  }
};

TEST_F(DefaultImageTest, SetupAloneIsOneNodeOf64Bytes) {
  Bytes pack = Ifr().FormSet(kFormSetGuid, 1, 0, 0, 16).EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  ASSERT_EQ(hii->GetDefaultImage(hii, handle, 0, &list), EFI_SUCCESS);
  // 8 for the node, 28 for the pack header, 12 for "Setup" with its terminator and 16 for the data
  // make 64. The pack length checked below is the same sum without the node, 56.
  ASSERT_EQ(platform().Memory().Find(list)->size, 64u);
  EXPECT_EQ(list->NextVariablePack, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(list->VariablePack), reinterpret_cast<uint8_t*>(list) + 8);
  EXPECT_EQ(list->VariablePack->Header.Length, 56u);
  EXPECT_EQ(list->VariablePack->VariableId, 0);
  EXPECT_EQ(list->VariablePack->VariableNameLength, 12u);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(list->VariablePack);
  EXPECT_EQ(Bytes(p + 28, p + 40), Utf16Bytes(u"Setup"));
  // No "Setup" variable has been set and the form set has no questions, so all 16 data bytes stay
  // zero.
  EXPECT_EQ(Bytes(p + 40, p + 56), Bytes(16, 0));
  bs()->FreePool(list);
}

// The formula gives exactly the bytes used. A store operation is 22 bytes plus its 8-bit name with
// terminator, so twice its length less 8 equals the node, the pack header and the name widened to
// 16 bits. For "Alpha" that is 2 * 28 - 8 = 48 = 8 + 28 + 12, and its 3 data bytes make 51.
TEST_F(DefaultImageTest, VariablesComeInOrderWithTheirOwnRoom) {
  Bytes pack = Ifr()
                   .FormSet(kFormSetGuid, 1, 0, 0, 2)
                   .VarStore(kStoreGuid, 1, 3, "Alpha")
                   .VarStore(kOtherGuid, 2, 0, "Empty")
                   .VarStore(kStoreGuid, 3, 1, "B")
                   .EndFormSet()
                   .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  size_t blockSize = 0;
  auto image = Image(handle, 0, &blockSize);
  // 48 + 2; then Size + 2 * Length - 8 for each store (Lengths 28, 28, 24).
  EXPECT_EQ(blockSize, 50u + (3 + 48) + (0 + 48) + (1 + 40));
  ASSERT_EQ(image.size(), 4u);
  EXPECT_EQ(image[0].name, u"Setup");
  EXPECT_EQ(image[1].name, u"Alpha");
  EXPECT_EQ(image[1].id, 1);
  EXPECT_EQ(0, std::memcmp(&image[1].guid, &kStoreGuid, 16));
  EXPECT_EQ(image[1].data.size(), 3u);
  EXPECT_EQ(image[2].name, u"Empty");
  // A store of size 0 still gets a node and a pack here, with the name but no data. ExportDatabase
  // writes no pack for such a store.
  EXPECT_EQ(image[2].data.size(), 0u);
  EXPECT_EQ(image[3].name, u"B");
  EXPECT_EQ(image[3].id, 3);
}

TEST_F(DefaultImageTest, NoVariableAtAllIsNotFound) {
  // The form set declares no variable size and there is no store, so no node could be built. That
  // is an error status, not an empty list.
  Bytes pack = Ifr().FormSet(kFormSetGuid).Form(1, 2).EndForm().EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  EFI_HII_VARIABLE_PACK_LIST* list = reinterpret_cast<EFI_HII_VARIABLE_PACK_LIST*>(0x10);
  EXPECT_EQ(hii->GetDefaultImage(hii, handle, 0, &list), EFI_NOT_FOUND);
  EXPECT_EQ(hii->GetDefaultImage(hii, handle + 1, 0, &list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetDefaultImage(nullptr, handle, 0, &list), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->GetDefaultImage(hii, handle, 0, nullptr), EFI_INVALID_PARAMETER);
}

// A form set with "Setup" of 8 bytes whose questions cover bytes 0..5 only.
Bytes QuestionForms() {
  // The first argument of a question is its byte offset and the second, where there is one, its
  // width. Numeric(2, 2, 0x1234) therefore fills bytes 2 and 3 with 0x34 and 0x12, low byte first.
  return Ifr()
      .FormSet(kFormSetGuid, 1, 0, 0, 8)
      .Form(1, 2)
      .OneOf(0, 1).Option(1).Option(2, EFI_IFR_FLAG_DEFAULT).Option(3, EFI_IFR_FLAG_MANUFACTURING).EndOneOf()
      .OneOf(1, 1).Option(4).Option(5).EndOneOf()
      .Numeric(2, 2, 0x1234)
      .Checkbox(4, 0)
      .Checkbox(5, EFI_IFR_FLAG_MANUFACTURING)
      .EndForm()
      .EndFormSet()
      .Pack();
}

TEST_F(DefaultImageTest, IfrDefaultsOverTheCurrentValue) {
  Bytes pack = QuestionForms();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  // The 9s lie where a default must land, so a surviving 9 would reveal a question that was
  // skipped. The other values mark bytes that may keep their current contents.
  SetVariable(u"Setup", kFormSetGuid, {9, 9, 9, 9, 7, 0, 6, 6});
  struct Case {
    UINTN mask;
    Bytes expected;
  } cases[] = {
      // one-of 0: flagged standard default 2; one-of 1: no flag, the first option; numeric
      // 0x1234; check box 4 keeps the current 7; check box 5 only with its flag; 6..7 untouched.
      {0, {2, 4, 0x34, 0x12, 7, 0, 6, 6}},
      {EFI_IFR_FLAG_DEFAULT, {2, 4, 0x34, 0x12, 7, 0, 6, 6}},
      {EFI_IFR_FLAG_MANUFACTURING, {3, 4, 0x34, 0x12, 7, 1, 6, 6}},
      {3, {2, 4, 0x34, 0x12, 7, 0, 6, 6}},  // anything but 2 is the standard mask
  };
  // The rows share one stored variable, so their order matters: the third sets byte 5 to 1 and the
  // fourth expects 0 again. A call that wrote its image back to the variable would fail there.
  for (const auto& c : cases) {
    auto image = Image(handle, c.mask);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].data, c.expected) << "mask " << c.mask;
  }
  // Without the variable (or with one of another size) the image starts from zeros.
  SetVariable(u"Setup", kFormSetGuid, {9, 9, 9, 9, 7, 0, 6});
  // Seven bytes do not match the declared eight, so none of them is used: byte 4 is 0, not 7. The
  // question defaults are still applied.
  EXPECT_EQ(Image(handle)[0].data, (Bytes{2, 4, 0x34, 0x12, 0, 0, 0, 0}));
}

TEST_F(DefaultImageTest, AnOverrideOfTheExactSizeWinsOutright) {
  Bytes pack = QuestionForms();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  // The override's name is the variable's name with a suffix chosen by the mask, under the same
  // GUID. Its values differ from the question defaults at each byte those would set, so a default
  // laid over the override would be noticed.
  SetVariable(u"SetupDefaultOverride", kFormSetGuid, {1, 2, 3, 4, 5, 6, 7, 8});
  SetVariable(u"SetupManufacturingOverride", kFormSetGuid, {8, 7, 6, 5, 4, 3, 2, 1});
  EXPECT_EQ(Image(handle, 0)[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Image(handle, EFI_IFR_FLAG_MANUFACTURING)[0].data, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  SetVariable(u"SetupDefaultOverride", kFormSetGuid, {1, 2, 3, 4, 5, 6, 7});  // one byte short: ignored
  // "Setup" itself was never set in this test, so once the short override is ignored the defaults
  // lie over zeros.
  EXPECT_EQ(Image(handle, 0)[0].data, (Bytes{2, 4, 0x34, 0x12, 0, 0, 0, 0}));
}

TEST_F(DefaultImageTest, WidthsAndQuestionsOutsideTheVariable) {
  // Only the first two questions fit into the 6 bytes. The first writes 0x34 to byte 0, the second
  // 0xEF, 0xBE, 0, 0 to bytes 1..4, and byte 5 keeps 0xFF. For the last one, 0xFFFF + 2 is
  // 0x10001, which in 16 bits would wrap to 1 and seem to lie inside, so the sum needs more than
  // 16 bits.
  Bytes pack = Ifr()
                   .FormSet(kFormSetGuid, 1, 0, 0, 6)
                   .Numeric(0, 1, 0x1234)
                   .Numeric(1, 4, 0xBEEF)        // bytes above the second are zeroed
                   .Numeric(5, 2, 0x7777)        // would end at 7: outside, not written
                   .OneOf(6, 1).Option(1, EFI_IFR_FLAG_DEFAULT).EndOneOf()  // at the end: outside
                   .Checkbox(6, EFI_IFR_FLAG_DEFAULT)
                   .Numeric(0xFFFF, 2, 0x1111)
                   .EndFormSet()
                   .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  SetVariable(u"Setup", kFormSetGuid, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Image(handle)[0].data, (Bytes{0x34, 0xEF, 0xBE, 0, 0, 0xFF}));
  // The image cannot show a write beyond its own end, so the guards around the allocations are
  // checked too.
  EXPECT_EQ(platform().Memory().GuardViolations(), 0u);
}

TEST_F(DefaultImageTest, VarStoreSelectDirectsTheQuestionsToAStore) {
  // VarStoreSelect holds until the next one. The first numeric goes to "Setup", the next numeric
  // and the check box go to store 1, and selecting 0 returns to "Setup" for 0x33. Offset 1 is used
  // in both variables, so a question sent to the wrong one changes a checked byte.
  Bytes pack = Ifr()
                   .FormSet(kFormSetGuid, 1, 0, 0, 2)
                   .VarStore(kStoreGuid, 1, 2, "Store")
                   .Numeric(0, 1, 0x11)
                   .VarStoreSelect(1)
                   .Numeric(1, 1, 0x22)
                   .Checkbox(0, EFI_IFR_FLAG_DEFAULT)
                   .VarStoreSelect(0)
                   .Numeric(1, 1, 0x33)
                   .EndFormSet()
                   .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  SetVariable(u"Store", kStoreGuid, {5, 5});
  SetVariable(u"StoreDefaultOverride", kStoreGuid, {1, 2, 3});  // wrong size: ignored
  auto image = Image(handle);
  ASSERT_EQ(image.size(), 2u);
  EXPECT_EQ(image[0].data, (Bytes{0x11, 0x33}));
  EXPECT_EQ(image[1].data, (Bytes{1, 0x22}));
  SetVariable(u"StoreDefaultOverride", kStoreGuid, {7, 8});
  // A store has its own override, found by the store's name and GUID. At the right size it also
  // hides the 0x22 and the check box value.
  EXPECT_EQ(Image(handle)[1].data, (Bytes{7, 8}));
}

TEST_F(DefaultImageTest, TheWalkEndsAtEndFormSetEvenAfterAOneOf) {
  // Options run straight into END_FORM_SET; a numeric question lies after it in the pack.
  Bytes pack = Ifr()
                   .FormSet(kFormSetGuid, 1, 0, 0, 2)
                   .OneOf(0, 1).Option(4).Option(5)
                   .EndFormSet()
                   .Numeric(1, 1, 0x99)
                   .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  // Byte 0 takes the first option, since none is flagged. Byte 1 would be 0x99 if the search
  // through the options ran over END_FORM_SET.
  EXPECT_EQ(Image(handle)[0].data, (Bytes{4, 0}));
}

// A callback that answers a sizing call with reportedSize and counts its calls. The protocol must
// stay the first member, because NvRead turns the interface pointer back into the whole object.
struct SizedCallback {
  EFI_FORM_CALLBACK_PROTOCOL protocol;
  UINTN reportedSize;
  int calls;
  static EFI_STATUS EFIAPI NvRead(EFI_FORM_CALLBACK_PROTOCOL* This, CHAR16*, EFI_GUID*, UINT32*, UINTN* size,
                                  VOID* buffer) {
    auto* self = reinterpret_cast<SizedCallback*>(This);
    ++self->calls;
    // A sizing call, or a buffer that is too small, gets the size and no data, in the way
    // GetVariable answers.
    if (buffer == nullptr || *size < self->reportedSize) {
      *size = self->reportedSize;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memset(buffer, 0x5C, self->reportedSize);
    return EFI_SUCCESS;
  }
};

TEST_F(DefaultImageTest, TheFormCallbackGivesTheCurrentValue) {
  SizedCallback callback{{SizedCallback::NvRead, nullptr, nullptr}, 3, 0};
  EFI_HANDLE callbackHandle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&callbackHandle, &EFI_FORM_CALLBACK_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &callback.protocol),
            EFI_SUCCESS);
  // The handle travels in the form set's CallbackHandle field. FormCallbackLookup uses only its
  // low 32 bits, so the handle value must fit into them.
  Bytes pack = Ifr().FormSet(kFormSetGuid, 1, 0, reinterpret_cast<uintptr_t>(callbackHandle), 3).Numeric(0, 1, 1)
                   .EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  SetVariable(u"Setup", kFormSetGuid, {9, 9, 9});  // not read: the callback serves the form set
  // Byte 0 is the numeric default and the other two come from the callback. A 9 here would mean
  // that the variable had been read instead.
  EXPECT_EQ(Image(handle)[0].data, (Bytes{1, 0x5C, 0x5C}));
  // One call to learn the size and one to fetch the data.
  EXPECT_EQ(callback.calls, 2);
  callback.reportedSize = 4;  // a size other than the variable's: not read
  EXPECT_EQ(Image(handle)[0].data, (Bytes{1, 0, 0}));
  // Only the sizing call is added, as 4 is not the declared 3. The image above then starts from
  // zeros and not from the 9s, so a callback that does not fit is not replaced by GetVariable.
  EXPECT_EQ(callback.calls, 3);
}

}  // namespace
}  // namespace hiitest
