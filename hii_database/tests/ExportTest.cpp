// ExportDatabase: sizes, the layout of each data table, and variable packs read through
// GetVariable or a form set's callback interface.
#include "HiiFixture.h"

namespace hiitest {
namespace {

using ExportTest = HiiTest;

// The first table lies at offset 18, behind the 2-byte table count and the 16-byte GUID. The
// reference points into the buffer and is valid only while the buffer lives unchanged.
const EFI_HII_DATA_TABLE& TableAt(const Bytes& b, size_t offset) {
  return *reinterpret_cast<const EFI_HII_DATA_TABLE*>(b.data() + offset);
}

// Checks from up to but not including to; an empty range counts as zero.
bool AllZero(const Bytes& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST_F(ExportTest, AStringOnlyPackageHasNoVariablePacksButCountsTheirRoom) {
  Bytes strings = StringList({StringPack(u"engfra", u"English").Add(u"Hello").Build(),
                              StringPack(u"spa", u"Espanol").Add(u"Hola").Build()});
  EFI_HII_HANDLE handle = Register(&kOtherGuid, {&strings});
  const size_t s = strings.size();

  UINTN size = 0;
  ASSERT_EQ(hii->ExportDatabase(hii, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // 18 for the export header, 56 for the table with its device path, 44 for the forms pack, s for
  // the strings. The last 40 + 28 are room for a "Setup" pack without data and for a terminator,
  // counted although neither is written here.
  EXPECT_EQ(size, 18 + 56 + 44 + s + 40 + 28);
  Bytes b = Export(handle);
  ASSERT_EQ(b.size(), size);

  const auto& header = *reinterpret_cast<const EFI_HII_EXPORT_TABLE*>(b.data());
  EXPECT_EQ(header.NumberOfHiiDataTables, 1);
  EXPECT_EQ(0, std::memcmp(b.data() + 2, &EFI_HII_PROTOCOL_GUID, 16));
  const auto& table = TableAt(b, 18);
  EXPECT_EQ(table.HiiHandle, handle);
  EXPECT_EQ(0, std::memcmp(b.data() + 18 + 2, &kOtherGuid, 16));
  EXPECT_EQ(table.VariableDataOffset, 0u);
  EXPECT_EQ(table.NumberOfVariableData, 0u);
  EXPECT_EQ(table.DevicePathOffset, 46u);
  EXPECT_EQ(table.IfrDataOffset, 56u);
  EXPECT_EQ(table.StringDataOffset, 100u);
  EXPECT_EQ(table.DataTableSize, 100 + s);
  EXPECT_EQ(table.NumberOfLanguages, 2u);
  // These ten bytes fill the gap from the device path at 46 to the forms at 56, and they begin
  // with their own length as a 32-bit value.
  EXPECT_EQ(Bytes(b.begin() + 18 + 46, b.begin() + 18 + 56), (Bytes{10, 0, 0, 0, 7, 0, 0xFF, 0xFF, 0, 0}));
  // No forms were registered, yet the package has a 44-byte forms pack, and the export must carry
  // the same bytes that Forms returns.
  EXPECT_EQ(Bytes(b.begin() + 18 + 56, b.begin() + 18 + 100), Forms(handle));
  EXPECT_EQ(Bytes(b.begin() + 18 + 100, b.begin() + 18 + 100 + s), strings);
  // The 68 bytes of unused room follow the table and stay zero. DataTableSize does not include
  // them, so it ends at 100 + s.
  EXPECT_TRUE(AllZero(b, 18 + 100 + s, b.size()));
}

TEST_F(ExportTest, AMissingSetupVariableExportsZeros) {
  Bytes ifr = Ifr().FormSet(kFormSetGuid, 1, 0, 0, 4).EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&ifr});
  Bytes b = Export(handle);
  ASSERT_EQ(b.size(), 18 + 56 + ifr.size() + 40 + 4 + 28);
  const auto& table = TableAt(b, 18);
  EXPECT_EQ(table.VariableDataOffset, 56u);
  EXPECT_EQ(table.NumberOfVariableData, 1u);
  // The variable packs stand between the table and the forms: 56, then the 44-byte "Setup" pack
  // (28 + 12 + 4), then the 28-byte terminator put the forms at 128.
  EXPECT_EQ(table.IfrDataOffset, 56u + 44 + 28);
  EXPECT_EQ(table.StringDataOffset, 0u);
  EXPECT_EQ(table.NumberOfLanguages, 0u);
  EXPECT_EQ(table.DataTableSize, 56u + 44 + 28 + ifr.size());

  const uint8_t* pack = b.data() + 18 + 56;
  EXPECT_EQ(Get32(pack), 44u);
  EXPECT_EQ(Get16(pack + 4), EFI_HII_VARIABLE);
  EXPECT_EQ(0, std::memcmp(pack + 6, &kFormSetGuid, 16));
  EXPECT_EQ(Get32(pack + 22), 12u);
  EXPECT_EQ(Get16(pack + 26), 0);
  EXPECT_EQ(Bytes(pack + 28, pack + 40), Utf16Bytes(u"Setup"));
  EXPECT_EQ(Bytes(pack + 40, pack + 44), (Bytes{0, 0, 0, 0}));
  // The terminator is a bare pack header with only length and type set. It is not included in
  // NumberOfVariableData, which is 1 above.
  Bytes terminator(28, 0);
  terminator[0] = 28;
  terminator[4] = EFI_HII_VARIABLE;
  EXPECT_EQ(Bytes(pack + 44, pack + 72), terminator);
  EXPECT_EQ(Bytes(pack + 72, pack + 72 + ifr.size()), ifr);
}

TEST_F(ExportTest, VariablePacksCarryTheVariablesCurrentContents) {
  SetVariable(u"Setup", kFormSetGuid, {1, 2, 3});
  SetVariable(u"Store", kStoreGuid, {9, 8, 7, 6, 5});
  Bytes ifr = Ifr()
                  .FormSet(kFormSetGuid, 1, 0, 0, 3)
                  .VarStore(kStoreGuid, 4, 5, "Store")
                  .VarStore(kStoreGuid, 5, 0, "Empty")  // counted, but no pack
                  .EndFormSet()
                  .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&ifr});
  UINTN size = 0;
  ASSERT_EQ(hii->ExportDatabase(hii, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  // 40 + 3 for Setup, 28 + 5 + 2 * 6 for Store, 28 + 0 + 2 * 6 for Empty, 28 for the terminator.
  EXPECT_EQ(size, 18 + 56 + ifr.size() + 43 + 45 + 40 + 28);
  Bytes b = Export(handle);
  const auto& table = TableAt(b, 18);
  // "Empty" added 40 bytes to the reported size but has no pack, so it is missing from this count
  // and from the offsets below. Those 40 bytes are left over behind the table.
  EXPECT_EQ(table.NumberOfVariableData, 2u);
  const uint8_t* setup = b.data() + 18 + 56;
  EXPECT_EQ(Get32(setup), 43u);
  EXPECT_EQ(Bytes(setup + 40, setup + 43), (Bytes{1, 2, 3}));
  const uint8_t* store = setup + 43;
  EXPECT_EQ(Get32(store), 45u);
  EXPECT_EQ(Get32(store + 22), 12u);
  EXPECT_EQ(Get16(store + 26), 4);
  EXPECT_EQ(0, std::memcmp(store + 6, &kStoreGuid, 16));
  EXPECT_EQ(Bytes(store + 28, store + 40), Utf16Bytes(u"Store"));
  EXPECT_EQ(Bytes(store + 40, store + 45), (Bytes{9, 8, 7, 6, 5}));
  EXPECT_EQ(Get32(store + 45), 28u);  // the terminator
  EXPECT_EQ(table.IfrDataOffset, 56u + 43 + 45 + 28);
  EXPECT_EQ(table.DataTableSize, table.IfrDataOffset + ifr.size());
}

// A form callback interface that serves every variable as bytes of 0xC0 + its call number.
struct FakeCallback {
  // Must stay the first member, because NvRead casts the interface pointer back to the
  // FakeCallback.
  EFI_FORM_CALLBACK_PROTOCOL protocol;
  std::vector<std::u16string> reads;
  static EFI_STATUS EFIAPI NvRead(EFI_FORM_CALLBACK_PROTOCOL* This, CHAR16* name, EFI_GUID*, UINT32*, UINTN* size,
                                  VOID* buffer) {
    auto* self = reinterpret_cast<FakeCallback*>(This);
    // The name is recorded before the fill, so the first read yields 0xC1. The fill byte thus
    // tells which call produced a pack's data.
    self->reads.emplace_back(name);
    if (buffer != nullptr) std::memset(buffer, 0xC0 + static_cast<int>(self->reads.size()), *size);
    return EFI_SUCCESS;
  }
};

TEST_F(ExportTest, AFormSetsCallbackServesItsVariablesAndTheOnesAfterIt) {
  FakeCallback callback{{FakeCallback::NvRead, nullptr, nullptr}, {}};
  EFI_HANDLE callbackHandle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&callbackHandle, &EFI_FORM_CALLBACK_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &callback.protocol),
            EFI_SUCCESS);
  SetVariable(u"Setup", kFormSetGuid, {1, 1});
  Bytes ifr = Ifr()
                  .FormSet(kFormSetGuid, 1, 0, reinterpret_cast<uintptr_t>(callbackHandle), 2)
                  .FormSet(kOtherGuid, 1, 0, 0, 1)
                  .VarStore(kStoreGuid, 1, 3, "Mine")
                  .EndFormSet()
                  .Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&ifr});
  Bytes b = Export(handle);
  // One read for each variable, without a sizing call before it: the callback is asked directly
  // for the declared size. The contents set with SetVariable above are not used.
  EXPECT_EQ(callback.reads, (std::vector<std::u16string>{u"Setup", u"Setup", u"Mine"}));
  const uint8_t* first = b.data() + 18 + 56;
  EXPECT_EQ(Bytes(first + 40, first + 42), (Bytes{0xC1, 0xC1}));
  // The packs follow each other without gaps: 28 + 12 + 2 = 42 bytes for the first and 28 + 12 + 1
  // = 41 for the second. In the third, "Mine" takes 10 bytes, so its data starts at 28 + 10.
  const uint8_t* second = first + 42;
  EXPECT_EQ(0, std::memcmp(second + 6, &kOtherGuid, 16));
  EXPECT_EQ(second[40], 0xC2);
  const uint8_t* third = second + 41;
  EXPECT_EQ(Bytes(third + 28 + 10, third + 28 + 13), (Bytes{0xC3, 0xC3, 0xC3}));
}

TEST_F(ExportTest, HandleZeroExportsEveryTableBackToBack) {
  Bytes ifrA = Ifr().FormSet(kFormSetGuid, 1, 0, 0, 2).EndFormSet().Pack();
  Bytes strings = StringList({StringPack(u"eng", u"English").Build()});
  EFI_HII_HANDLE a = Register(nullptr, {&ifrA});
  EFI_HII_HANDLE b = Register(&kOtherGuid, {&strings});
  Bytes all = Export(0);
  EXPECT_EQ(reinterpret_cast<const EFI_HII_EXPORT_TABLE*>(all.data())->NumberOfHiiDataTables, 2);
  const auto& first = TableAt(all, 18);
  EXPECT_EQ(first.HiiHandle, a);
  // The next table starts where DataTableSize ends the one before, so a reader steps through the
  // export by that field.
  const auto& second = TableAt(all, 18 + first.DataTableSize);
  EXPECT_EQ(second.HiiHandle, b);
  // Each table as exported alone is the same bytes.
  Bytes alone = Export(b);
  // This can hold because the offsets in a table count from the table's own start, not from the
  // start of the export.
  EXPECT_EQ(Bytes(all.begin() + 18 + first.DataTableSize, all.begin() + 18 + first.DataTableSize + second.DataTableSize),
            Bytes(alone.begin() + 18, alone.begin() + 18 + second.DataTableSize));
}

TEST_F(ExportTest, SizesAndArgumentsAreChecked) {
  Bytes ifr = Ifr().FormSet(kFormSetGuid).EndFormSet().Pack();
  Register(nullptr, {&ifr});
  UINTN size = 100;
  Bytes b(100, 0xEE);
  // An unknown handle is not an error: the result is a header with a table count of 0, and size
  // keeps the value passed in.
  EXPECT_EQ(hii->ExportDatabase(hii, 7, &size, b.data()), EFI_SUCCESS);  // unknown handle
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(0, std::memcmp(b.data() + 2, &EFI_HII_PROTOCOL_GUID, 16));
  EXPECT_TRUE(AllZero(b, 18, 100));  // the whole buffer given is cleared

  // One byte less than needed. The form set declares no variable data, but the 40 bytes for
  // "Setup" and the 28 for the terminator still count.
  size = 18 + 56 + ifr.size() + 40 + 28 - 1;
  EXPECT_EQ(hii->ExportDatabase(hii, 1, &size, b.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 18 + 56 + ifr.size() + 40 + 28);
  EXPECT_EQ(hii->ExportDatabase(nullptr, 1, &size, b.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->ExportDatabase(hii, 1, nullptr, b.data()), EFI_INVALID_PARAMETER);
  // The earlier call has raised size to the full requirement, so the null buffer itself is the
  // error here. With too small a size a null buffer gives EFI_BUFFER_TOO_SMALL, which is how
  // callers ask for the size.
  EXPECT_EQ(hii->ExportDatabase(hii, 1, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ExportTest, DeclaredVariableSizesBeyondWhatCanBeHeldAreRefusedNotWrapped) {
  // 70000 stores of 0xFFFF bytes declare more than 4 GB: in 32 bits the sum would wrap.
  Ifr ifr;
  ifr.FormSet(kFormSetGuid);
  // The data alone comes to 70000 * 65535 = 4587450000 bytes. Wrapped to 32 bits that would be
  // 292482704, a size that looks plausible.
  for (int i = 0; i < 70000; ++i) ifr.VarStore(kStoreGuid, 1, 0xFFFF, "V");
  Bytes pack = ifr.EndFormSet().Pack();
  EFI_HII_HANDLE handle = Register(nullptr, {&pack});
  ASSERT_NE(handle, 0);
  // Taken after the registration, so that the comparison at the end covers just the two refused
  // calls. They must leave memory as it was, and also size and list.
  auto memory = Snapshot();
  UINTN size = 1234;
  EXPECT_EQ(hii->ExportDatabase(hii, 0, &size, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(size, 1234u);
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  EXPECT_EQ(hii->GetDefaultImage(hii, handle, 0, &list), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(Snapshot(), memory);
}

}  // namespace
}  // namespace hiitest
