// Caller data placed so that it ends right before a page the process may not touch: the
// database must read a pack, an update or a string no further than its own length says, so a
// read past the end ends the test process.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "HiiFixture.h"

namespace hiitest {
namespace {

// A copy of some bytes that ends exactly at the start of an inaccessible page.
class GuardedCopy {
 public:
  // Maps two pages and closes the second, so the first byte after the copy faults. The bytes must
  // fit in one page, which is not checked. If either system call fails, at() stays null, and
  // callers have to test for that.
  explicit GuardedCopy(const Bytes& bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(base);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
    // With 4096-byte pages a 26-byte pack starts at offset 4070. The start is therefore often
    // unaligned, for example for a 17-byte pack.
    at_ = base_ + page_ - bytes.size();
    std::memcpy(at_, bytes.data(), bytes.size());
  }
  ~GuardedCopy() {
    // base_ is set before mprotect runs, so the mapping is also released when protecting the page
    // failed.
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;
  uint8_t* at() const { return at_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* at_ = nullptr;
  size_t page_ = 0;
};

class PackBoundsTest : public HiiTest {
 protected:
  // NewPack over guarded copies of the packs.
  EFI_STATUS RegisterGuarded(const EFI_GUID* guid, std::initializer_list<const Bytes*> packs, EFI_HII_HANDLE* handle) {
    // The mappings end when this method returns. Whatever a test reads back through the handle
    // later must come from storage of the database's own.
    std::vector<std::unique_ptr<GuardedCopy>> copies;
    // The block is the pack count, the GUID address, then one address per pack, each in a 32-bit
    // word, so addresses must fit in 32 bits.
    std::vector<uint32_t> words = {static_cast<uint32_t>(packs.size()),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(guid))};
    for (const Bytes* p : packs) {
      copies.push_back(std::make_unique<GuardedCopy>(*p));
      // ASSERT_NE would not compile here, because it returns without a value and this method
      // returns a status.
      EXPECT_NE(copies.back()->at(), nullptr);
      words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copies.back()->at())));
    }
    return hii->NewPack(hii, reinterpret_cast<EFI_HII_PACKAGES*>(words.data()), handle);
  }
};

// A header whose Length is `length` and whose Type is `type`, nothing else.
Bytes Truncated(uint16_t type, uint32_t length) {
  Bytes b;
  Put32(b, length);
  Put16(b, type);
  // Pads with zeros up to the claimed Length, so Length and real size agree. A Length below 6
  // would cut the header itself.
  b.resize(length, 0);
  return b;
}

TEST_F(PackBoundsTest, PacksTooShortForTheirFixedFieldsAreRefusedWithoutReadingPastThem) {
  // The largest length of each type is the telling one: 21 is one byte short of the 22-byte string
  // header, 9 of the 10-byte font header, 10 of the 11-byte keyboard pack and 25 of the 26-byte
  // handles pack. An IFR pack of 7 holds half of an operation's two-byte start.
  struct Case {
    uint16_t type;
    uint32_t length;
  } cases[] = {
      {EFI_HII_STRING, 6},   {EFI_HII_STRING, 10},  {EFI_HII_STRING, 14},  {EFI_HII_STRING, 17},
      {EFI_HII_STRING, 21},  {EFI_HII_FONT, 6},     {EFI_HII_FONT, 9},     {EFI_HII_KEYBOARD, 6},
      {EFI_HII_KEYBOARD, 10}, {EFI_HII_HANDLES, 6}, {EFI_HII_HANDLES, 25}, {EFI_HII_IFR, 6},
      {EFI_HII_IFR, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", Length " << c.length);
    auto before = Snapshot();
    Bytes pack = Truncated(c.type, c.length);
    EFI_HII_HANDLE handle = 0x4444;
    EXPECT_EQ(RegisterGuarded(&kFormSetGuid, {&pack}, &handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ(handle, 0x4444);
    EXPECT_TRUE(Handles().empty());
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(PackBoundsTest, WellFormedDataIsReadNoFurtherThanItsLength) {
  Bytes ifr = Ifr().FormSet(kFormSetGuid, 1, 0, 0, 4).VarStore(kStoreGuid, 1, 2, "V").Label(3).EndFormSet().Pack();
  Bytes strings = StringList({StringPack(u"eng", u"English").Add(u"text").Build(), StringPack(u"fra", u"F").Build()});
  Bytes font = FontPack({Narrow(u'A', 1)}, {Wide(u'B', 1, 2)});
  KeyboardPack keys(Keys(0, 2));
  Bytes handles = HandlesPack(1, 2, 3, 4, 5);
  EFI_HII_HANDLE handle = 0;
  ASSERT_EQ(RegisterGuarded(&kFormSetGuid, {&ifr, &strings, &font, &keys.pack, &handles}, &handle), EFI_SUCCESS);
  std::u16string s;
  ASSERT_EQ(String(handle, 2, &s, u"eng"), EFI_SUCCESS);
  EXPECT_EQ(s, u"text");

  // The two operations end at the closed page, so the walk has to stop after the count of 2.
  GuardedCopy update(UpdateData(Ifr().Subtitle(1).VarStore(kStoreGuid, 2, 2, "W").Ops(), 2));
  EXPECT_EQ(hii->UpdateForm(hii, handle, 3, TRUE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(update.at())), EFI_SUCCESS);
  // A removal carries a count but no operations. The 14-byte header is all there is, and looking
  // for an operation behind it would fault.
  GuardedCopy removal(UpdateData({}, 2));
  EXPECT_EQ(hii->UpdateForm(hii, handle, 3, FALSE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(removal.at())),
            EFI_SUCCESS);
  EXPECT_EQ(Forms(handle), ifr);

  // "e" and its 0 take 4 bytes, less than a three-letter code. Comparing three characters without
  // stopping at the 0 would run into the closed page.
  GuardedCopy shortLanguage(Utf16Bytes(u"e"));
  GuardedCopy english(Utf16Bytes(u"eng"));
  GuardedCopy text(Utf16Bytes(u"new"));
  auto* e = reinterpret_cast<CHAR16*>(shortLanguage.at());
  auto* eng = reinterpret_cast<CHAR16*>(english.at());
  auto* added = reinterpret_cast<CHAR16*>(text.at());
  CHAR16 out[16];
  UINTN length = sizeof out;
  EXPECT_EQ(hii->GetString(hii, handle, 2, FALSE, e, &length, out), EFI_SUCCESS);
  EFI_STRING secondary = reinterpret_cast<EFI_STRING>(0x1234);
  EXPECT_EQ(hii->GetSecondaryLanguages(hii, handle, e, &secondary), EFI_SUCCESS);
  EXPECT_EQ(secondary, reinterpret_cast<EFI_STRING>(0x1234));
  STRING_REF token = 0;
  EXPECT_EQ(hii->NewString(hii, e, handle, &token, added), EFI_INVALID_PARAMETER);
  EXPECT_EQ(hii->NewString(hii, eng, handle, &token, added), EFI_SUCCESS);
  // The English pack held tokens 0 to 2, so the added string becomes 3.
  EXPECT_EQ(token, 3);
  UINT32 first = 0, size = 0;
  EXPECT_EQ(hii->TestString(hii, added, &first, &size), EFI_NOT_FOUND);
  UINT16 index = 0, lineLength = 16;
  EXPECT_EQ(hii->GetLine(hii, handle, 3, &index, 10, eng, &lineLength, out), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(out), u"new");
}

}  // namespace
}  // namespace hiitest
