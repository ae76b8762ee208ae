// The host-side pack builders produce the byte formats the HII database reads.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/providers/hii/HiiPackBuilder.h"
#include "platform/providers/hii/PlatformSetupPackage.h"

namespace fwp::hii {
namespace {

// Copies the value out because pack fields need not be aligned: the first string offset sits at
// byte 6. The caller must keep offset + sizeof(T) within the bytes.
template <typename T>
T At(const Bytes& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// Offsets count from the start of the pack. The strings begin at 22 + 3 * 4 = 34; "engfra" takes 7
// * 2 = 14 bytes, so "English" is at 48, and its 16 bytes put "Hi" at 64. The total is 70.
TEST(HiiPackBuilderTest, StringPackHoldsPointerTableThenStringsInTokenOrder) {
  Bytes pack = StringPack({u"engfra", u"English", {u"Hi"}, 7});
  // 22-byte header, three pointers, then "engfra", "English" and "Hi" with their terminators.
  const size_t expectedLength = 22 + 3 * 4 + 2 * (7 + 8 + 3);
  ASSERT_EQ(pack.size(), expectedLength);
  EXPECT_EQ(At<UINT32>(pack, 0), expectedLength);
  EXPECT_EQ(At<UINT16>(pack, 4), EFI_HII_STRING);
  EXPECT_EQ(At<RELOFST>(pack, 6), 34u);   // LanguageNameString = token 0
  EXPECT_EQ(At<RELOFST>(pack, 10), 48u);  // PrintableLanguageName = token 1
  EXPECT_EQ(At<UINT32>(pack, 14), 3u);
  EXPECT_EQ(At<UINT32>(pack, 18), 7u);
  EXPECT_EQ(At<RELOFST>(pack, 22), 34u);
  EXPECT_EQ(At<RELOFST>(pack, 26), 48u);
  EXPECT_EQ(At<RELOFST>(pack, 30), 64u);
  EXPECT_EQ(At<CHAR16>(pack, 64), u'H');
  // "Hi" fills bytes 64 to 67, so its terminator is at 68.
  EXPECT_EQ(At<CHAR16>(pack, 68), 0);

  Bytes list = StringPackList({{u"eng", u"English", {}}, {u"fra", u"French", {}}});
  size_t first = StringPack({u"eng", u"English", {}}).size(), second = StringPack({u"fra", u"French", {}}).size();
  // The list is the packs back to back, closed by a header-sized run of 22 zero bytes.
  ASSERT_EQ(list.size(), first + second + 22);
  EXPECT_EQ(At<UINT32>(list, first), second);
  for (size_t i = first + second; i < list.size(); ++i) EXPECT_EQ(list[i], 0) << "terminator byte " << i;
}

// Operations follow each other without padding: the form set at 0, the variable store at 36, the
// label at 64 and the end at 68.
TEST(HiiPackBuilderTest, IfrOperationsCarryTheirLengthsAndThePackItsSize) {
  IfrBuilder ifr;
  ifr.FormSet(kPlatformSetupGuid, 2, 3, 16).VarStore(kPlatformSetupGuid, 1, 4, "Extra").Label(9).EndFormSet();
  const Bytes& ops = ifr.Operations();
  ASSERT_EQ(ops.size(), 36u + 28u + 4u + 2u);
  EXPECT_EQ(ops[0], EFI_IFR_FORM_SET_OP);
  EXPECT_EQ(ops[1], 36);
  EXPECT_EQ(At<UINT16>(ops, 34), 16);
  EXPECT_EQ(ops[36], EFI_IFR_VARSTORE_OP);
  EXPECT_EQ(ops[37], 22 + 6) << "22 bytes and the name with its 0";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ops[36 + 22])), "Extra");
  EXPECT_EQ(ops[64], EFI_IFR_LABEL_OP);
  EXPECT_EQ(ops[68], EFI_IFR_END_FORM_SET_OP);
  Bytes pack = ifr.Pack();
  // Pack() puts a 6-byte header before the operations and counts it in the length.
  EXPECT_EQ(At<UINT32>(pack, 0), 6u + ops.size());
  EXPECT_EQ(At<UINT16>(pack, 4), EFI_HII_IFR);
}

TEST(HiiPackBuilderTest, PackageListIsCountGuidThenPackPointers) {
  PackageList withGuid(kPlatformSetupGuid);
  withGuid.Add(Bytes(6, 1)).Add(Bytes(8, 2));
  EFI_HII_PACKAGES* p = withGuid.Get();
  EXPECT_EQ(p->NumberOfPackages, 2u);
  ASSERT_NE(p->GuidId, nullptr);
  EXPECT_EQ(std::memcmp(p->GuidId, &kPlatformSetupGuid, sizeof(EFI_GUID)), 0);
  // The pointer equals the stored pack's address, so the list refers to the packs it keeps and
  // must outlive any use of them.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(HiiPackagePointers(p)[1]), withGuid.Packs()[1].data());

  PackageList withoutGuid;
  withoutGuid.Add(FontPack({EFI_NARROW_GLYPH{u'A', 0, {}}}));
  EXPECT_EQ(withoutGuid.Get()->GuidId, nullptr);
  // A 10-byte font header plus one narrow glyph of 22 bytes.
  EXPECT_EQ(HiiPackagePointers(withoutGuid.Get())[0]->Length, 10u + 22u);
}

}  // namespace
}  // namespace fwp::hii
