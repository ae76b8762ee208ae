/*
 * Checks the GUID comparison, the pool helpers, the byte comparison and the wide string helpers.
 * The pool tests compare platform snapshots or count boot service calls, which shows effects that
 * the return values do not.
 */
#include <numeric>
#include <vector>

#include "LibTest.h"

namespace fwp::testing {
namespace {

using MemoryTest = LibTest;

TEST_F(MemoryTest, GuidEqualComparesAllSixteenBytes) {
  EFI_GUID a = {0x470E1529, 0xB79E, 0x4E32, {0xA0, 0xFE, 0x6A, 0x15, 0x6D, 0x29, 0xF9, 0xB2}};
  EFI_GUID b = a;
  EXPECT_TRUE(GuidEqual(&a, &b));
  // Flipping one bit in the last byte, and further down in the top bit of the first field, checks
  // both ends of the 16 bytes.
  b.Data4[7] ^= 1;
  EXPECT_FALSE(GuidEqual(&a, &b));
  b = a;
  b.Data1 ^= 0x80000000u;
  EXPECT_FALSE(GuidEqual(&a, &b));
}

TEST_F(MemoryTest, PoolAllocationsAreBootServicesDataAndOwnedByTheCaller) {
  auto before = Snapshot();
  auto* zeroed = static_cast<UINT8*>(PoolAllocateZeroed(64));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(std::accumulate(zeroed, zeroed + 64, 0), 0);
  const char source[] = "copied";
  auto* copy = static_cast<char*>(PoolAllocateCopy(sizeof source, source));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, source);
  // The caller owns both blocks and must give them back with FreePool. The snapshot at the end
  // matches only if nothing else stayed allocated.
  EXPECT_EQ(platform().Memory().OutstandingPoolCount(EfiBootServicesData), before.poolBlocks + 2);
  bs()->FreePool(zeroed);
  bs()->FreePool(copy);
  EXPECT_EQ(Snapshot(), before);
}

// Counts calls of the memory boot services by wrapping them in the table.
int setMemCalls = 0;
int copyMemCalls = 0;
VOID EFIAPI CountingSetMem(VOID*, UINTN, UINT8) { ++setMemCalls; }
VOID EFIAPI CountingCopyMem(VOID*, const VOID*, UINTN) { ++copyMemCalls; }

TEST_F(MemoryTest, AFailingPoolGivesNullAndTouchesNothing) {
  // The replacements count and do no copying or filling. With a null block, any call to them would
  // mean a helper had gone on to write through the null pointer.
  bs()->SetMem = CountingSetMem;
  bs()->CopyMem = CountingCopyMem;
  char source[4] = {};
  for (int which = 0; which < 3; ++which) {
    platform().Faults().FailPoolAllocation(1);
    VOID* p = which == 0 ? PoolAllocate(8) : which == 1 ? PoolAllocateZeroed(8) : PoolAllocateCopy(4, source);
    EXPECT_EQ(p, nullptr) << which;
  }
  EXPECT_EQ(setMemCalls, 0);
  EXPECT_EQ(copyMemCalls, 0);
}

TEST_F(MemoryTest, MemoryCompareReturnsTheSignedDifferenceOfTheFirstUnequalBytes) {
  // The arrays first differ at index 6, past the first 4-byte word. Bytes count as signed, so 0x80
  // against 0x01 gives -128 - 1 = -129, and the swapped call gives 1 + 128 = 129.
  alignas(4) UINT8 a[8] = {1, 2, 3, 4, 5, 6, 0x80, 8};
  alignas(4) UINT8 b[8] = {1, 2, 3, 4, 5, 6, 0x01, 8};
  EXPECT_LT(MemoryCompare(a, b, 8), 0);  // 0x80 counts as -128
  EXPECT_EQ(MemoryCompare(a, b, 8), -128 - 1);
  EXPECT_EQ(MemoryCompare(b, a, 8), 129);
  // Six bytes end just before the unequal pair.
  EXPECT_EQ(MemoryCompare(a, b, 6), 0);
  EXPECT_EQ(MemoryCompare(a, b, 0), 0);
  EXPECT_EQ(MemoryCompare(a + 1, b + 1, 7), -129);  // unaligned: byte path from the start
  EXPECT_EQ(MemoryCompare(a, a, 8), 0);
}

TEST_F(MemoryTest, WideStrings) {
  EXPECT_EQ(WideStrLength(u""), 0u);
  EXPECT_EQ(WideStrSize(u""), 2u);
  EXPECT_EQ(WideStrLength(u"eng"), 3u);
  // The size counts the terminator and is in bytes: (3 + 1) * 2 = 8.
  EXPECT_EQ(WideStrSize(u"eng"), 8u);
  CHAR16 buffer[16];
  for (auto& c : buffer) c = u'#';
  WideStrCopy(buffer, u"Boot");
  EXPECT_EQ(std::u16string(buffer), u"Boot");
  WideStrAppend(buffer, u" script");
  EXPECT_EQ(std::u16string(buffer), u"Boot script");
  // The joined text has 11 characters, so its terminator is at index 11 and index 12 is the first
  // element that must stay untouched.
  EXPECT_EQ(buffer[12], u'#');  // nothing written past the terminator
}

}  // namespace
}  // namespace fwp::testing
