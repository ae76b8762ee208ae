// The test application's memory-space map: allocation types, alignment, splitting and joining,
// the map's edges, and the failures that must leave it unchanged.
#include <gtest/gtest.h>

#include "app/platform/GcdMap.h"

namespace {

using target::GcdMap;

// Distinct non-null values stand in for image handles; the tests use them as owners and never
// dereference them.
EFI_HANDLE const kImage = reinterpret_cast<EFI_HANDLE>(0x1000);
EFI_HANDLE const kOtherImage = reinterpret_cast<EFI_HANDLE>(0x2000);
constexpr EFI_PHYSICAL_ADDRESS kWindow = 0xC8000000;
constexpr UINT64 kWindowLength = 0x08000000;
// Alignment is passed as a power of two: 14 means 2^14, or 0x4000 bytes.
constexpr UINTN kAlign16K = 14;

// Google Test builds a new fixture for each test, so each one starts with a map that holds a
// single free range, 0xC8000000 to 0xCFFFFFFF. If the Add in SetUp fails, the test body does not
// run.
class GcdMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow, kWindowLength), EFI_SUCCESS); }

  // Allocates for kImage with 16 KB alignment unless told otherwise. The base is read as well as
  // written: for an address or a bounded search it must hold the request on entry.
  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE type, UINT64 length, EFI_PHYSICAL_ADDRESS* base,
                      UINTN alignment = kAlign16K, EFI_GCD_MEMORY_TYPE memoryType = EfiGcdMemoryTypeMemoryMappedIo) {
    return map.Allocate(type, memoryType, alignment, length, base, kImage, nullptr);
  }

  GcdMap map;
};

struct PlacementCase {
  const char* name;
  EFI_GCD_ALLOCATE_TYPE type;
  EFI_PHYSICAL_ADDRESS bound;  // *base on entry: the bound or the address, ignored otherwise
  EFI_PHYSICAL_ADDRESS expected;
};

// Each case gets its own map instead of the fixture's, since an earlier allocation would move the
// place where the next search ends. Top-down, for example, must give the last 16 KB of the window:
// 0xD0000000 - 0x4000 = 0xCFFFC000.
TEST_F(GcdMapTest, EachAllocationTypePlacesTheRangeWhereItsSearchLeads) {
  const PlacementCase cases[] = {
      {"bottom-up", EfiGcdAllocateAnySearchBottomUp, 0, kWindow},
      {"top-down", EfiGcdAllocateAnySearchTopDown, 0, kWindow + kWindowLength - 0x4000},
      {"max-address bottom-up", EfiGcdAllocateMaxAddressSearchBottomUp, kWindow + 0x7FFF, kWindow},
      // the bound is the last usable byte: 0xC8009FFF leaves room for 0xC8004000..0xC8007FFF only
      {"max-address top-down", EfiGcdAllocateMaxAddressSearchTopDown, kWindow + 0x9FFF, kWindow + 0x4000},
      {"at an address", EfiGcdAllocateAddress, kWindow + 0x10000, kWindow + 0x10000},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    GcdMap fresh;
    ASSERT_EQ(fresh.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow, kWindowLength), EFI_SUCCESS);
    // The same variable carries the bound in and the chosen address out, so it is a copy and the
    // table stays constant.
    EFI_PHYSICAL_ADDRESS base = c.bound;
    ASSERT_EQ(fresh.Allocate(c.type, EfiGcdMemoryTypeMemoryMappedIo, kAlign16K, 0x4000, &base, kImage, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(base, c.expected);
    EXPECT_EQ(fresh.AllocatedBy(kImage), 0x4000u);
    // The descriptor must cover just the 0x4000 bytes allocated, not the window around them, which
    // shows that the range was split off with its owner.
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    ASSERT_EQ(fresh.Describe(base, &d), EFI_SUCCESS);
    EXPECT_EQ(d.BaseAddress, base);
    EXPECT_EQ(d.Length, 0x4000u);
    EXPECT_EQ(d.ImageHandle, kImage);
  }
}

// The space runs from 0xC8001000 to 0xC8010FFF. The first multiple of 0x4000 in it is 0xC8004000,
// so 0x3000 bytes stay free in front and the free tail begins at 0xC8008000, which makes three
// entries.
TEST_F(GcdMapTest, AlignmentSkipsAnUnalignedStartAndLeavesTheGapFree) {
  GcdMap unaligned;
  ASSERT_EQ(unaligned.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow + 0x1000, 0x10000), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(unaligned.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, kAlign16K, 0x4000,
                               &base, kImage, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, kWindow + 0x4000);
  ASSERT_EQ(unaligned.Count(), 3u);
  EXPECT_FALSE(unaligned.At(0).Allocated);
  EXPECT_EQ(unaligned.At(0).Length, 0x3000u);
  EXPECT_TRUE(unaligned.At(1).Allocated);
  EXPECT_FALSE(unaligned.At(2).Allocated);
  EXPECT_EQ(unaligned.At(2).Base, kWindow + 0x8000);
}

// The first free leaves a hole before the second allocation. The second free must join with that
// hole and with the tail, or the map would break into ever smaller ranges and the count would not
// return to one.
TEST_F(GcdMapTest, FreeingJoinsTheSpaceSoTheSameWindowComesBack) {
  EFI_PHYSICAL_ADDRESS first = 0;
  EFI_PHYSICAL_ADDRESS second = 0;
  ASSERT_EQ(Allocate(EfiGcdAllocateAnySearchBottomUp, 0x4000, &first), EFI_SUCCESS);
  ASSERT_EQ(Allocate(EfiGcdAllocateAnySearchBottomUp, 0x4000, &second), EFI_SUCCESS);
  EXPECT_EQ(second, first + 0x4000);
  EXPECT_EQ(map.Free(first, 0x4000), EFI_SUCCESS);
  EXPECT_EQ(map.Free(second, 0x4000), EFI_SUCCESS);
  EXPECT_EQ(map.AllocatedCount(), 0u);
  ASSERT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.At(0).Length, kWindowLength);
  EFI_PHYSICAL_ADDRESS again = 0;
  ASSERT_EQ(Allocate(EfiGcdAllocateAnySearchBottomUp, 0x4000, &again), EFI_SUCCESS);
  EXPECT_EQ(again, first);
}

// Freeing the middle third of 0xC000 bytes leaves two owned pieces of 0x4000 each, so the owner's
// total is 0x8000 in two entries.
TEST_F(GcdMapTest, PartOfAnAllocationCanBeFreedAndTheRestStaysOwned) {
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(Allocate(EfiGcdAllocateAnySearchBottomUp, 0xC000, &base), EFI_SUCCESS);
  ASSERT_EQ(map.Free(base + 0x4000, 0x4000), EFI_SUCCESS);
  EXPECT_EQ(map.AllocatedBy(kImage), 0x8000u);
  EXPECT_EQ(map.AllocatedCount(), 2u);
  // Freeing what is already free, or a range that runs past the allocation, finds nothing.
  EXPECT_EQ(map.Free(base + 0x4000, 0x4000), EFI_NOT_FOUND);
  // Only the first 0x4000 bytes of this range are allocated. The request is refused as a whole,
  // and the owned part is not released on the way.
  EXPECT_EQ(map.Free(base + 0x8000, 0x8000), EFI_NOT_FOUND);
  EXPECT_EQ(map.AllocatedBy(kImage), 0x8000u);
}

TEST_F(GcdMapTest, RequestsThatCannotBeMetFailAndChangeNothing) {
  EFI_PHYSICAL_ADDRESS taken = kWindow;
  ASSERT_EQ(Allocate(EfiGcdAllocateAddress, 0x4000, &taken), EFI_SUCCESS);
  // An entry count that stays the same shows that a refused request has not split a range.
  const UINTN countBefore = map.Count();
  struct Case {
    const char* name;
    EFI_GCD_ALLOCATE_TYPE type;
    EFI_GCD_MEMORY_TYPE memoryType;
    UINT64 length;
    EFI_PHYSICAL_ADDRESS base;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"wrong memory type", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 0x4000, 0, EFI_NOT_FOUND},
      {"larger than the window", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, kWindowLength, 0,
       EFI_NOT_FOUND},
      {"address already taken", EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0x4000, kWindow, EFI_NOT_FOUND},
      {"address not aligned", EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0x4000, kWindow + 0x5000,
       EFI_NOT_FOUND},
      {"bound below the window", EfiGcdAllocateMaxAddressSearchTopDown, EfiGcdMemoryTypeMemoryMappedIo, 0x4000,
       kWindow - 1, EFI_NOT_FOUND},
      {"zero length", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 0, 0, EFI_INVALID_PARAMETER},
      {"not a memory type", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeNonExistent, 0x4000, 0,
       EFI_INVALID_PARAMETER},
      {"unknown allocation type", EfiGcdMaxAllocateType, EfiGcdMemoryTypeMemoryMappedIo, 0x4000, 0,
       EFI_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy goes in, so that the comparison below can tell whether a failed call wrote to the
    // caller's base.
    EFI_PHYSICAL_ADDRESS base = c.base;
    EXPECT_EQ(map.Allocate(c.type, c.memoryType, kAlign16K, c.length, &base, kImage, nullptr), c.expected);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(map.Count(), countBefore);
  }
  EFI_PHYSICAL_ADDRESS base = 0;
  // An allocation needs an owner, so a null image handle is refused even though the request would
  // fit otherwise.
  EXPECT_EQ(map.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 14, 0x4000, &base,
                         nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // The alignment is an exponent, and 64 would mean shifting a 64-bit value by its full width,
  // which C++ leaves undefined. It has to be refused before it is used.
  EXPECT_EQ(map.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 64, 0x4000, &base, kImage,
                         nullptr),
            EFI_INVALID_PARAMETER);
  // After all the refusals only the allocation made at the start is still charged to its image.
  EXPECT_EQ(map.AllocatedBy(kImage), 0x4000u);
  EXPECT_EQ(map.AllocatedBy(kOtherImage), 0u);
}

TEST_F(GcdMapTest, AddRefusesOverlapsAndJoinsAdjacentSpace) {
  // This range shares one byte with the window, its last one; the next range ends one byte inside
  // the window's start. Both catch an overlap test that is off by one.
  EXPECT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow + kWindowLength - 1, 2), EFI_ACCESS_DENIED);
  EXPECT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow - 0x1000, 0x1001), EFI_ACCESS_DENIED);
  EXPECT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, ~0ull, 2), EFI_INVALID_PARAMETER);  // wraps
  // The new space begins right where the window ends and has the same type, so it extends the
  // existing entry and the count stays at one.
  ASSERT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, kWindow + kWindowLength, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(map.Count(), 1u);
  // System memory is a different type and touches nothing, so it becomes an entry of its own. Its
  // lower address puts it before the window although it was added later.
  ASSERT_EQ(map.Add(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x100000), EFI_SUCCESS);
  ASSERT_EQ(map.Count(), 2u);
  EXPECT_EQ(map.At(0).Base, 0x100000u);  // kept sorted
}

// Base plus length is 2^64 here, which wraps to zero in 64 bits. Range checks that compare
// exclusive ends would fail, while the last byte, base + length - 1, still fits. The top 4 KB page
// begins at 0xFFFFFFFFFFFFF000.
TEST(GcdMapEdges, SpaceEndingAtTheTopOfTheAddressRangeIsUsable) {
  GcdMap map;
  ASSERT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, 0xFFFFFFFFFFFF0000ull, 0x10000), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(map.Allocate(EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x1000, &base, kImage,
                         nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(base, 0xFFFFFFFFFFFFF000ull);
  EXPECT_EQ(map.Count(), 2u);
  EXPECT_EQ(map.Free(base, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(map.Count(), 1u);
}

// Taking 4 KB out of a 1 MB range needs at least one more entry than the map can hold. The
// allocation must find that out before it marks anything, so that neither the owner count nor the
// entry count moves.
TEST(GcdMapEdges, AFullMapRefusesAnAllocationThatWouldSplitAndKeepsItsState) {
  GcdMap map;
  // Free ranges of alternating types cannot be joined: the map fills up.
  UINTN added = 0;
  // The ranges touch each other, 1 MB apart and 1 MB long, so only the alternating type keeps them
  // from being joined into one entry.
  for (UINTN i = 0; i < GcdMap::kCapacity; ++i) {
    EFI_GCD_MEMORY_TYPE type = (i % 2) == 0 ? EfiGcdMemoryTypeMemoryMappedIo : EfiGcdMemoryTypeReserved;
    if (map.Add(type, 0x10000000ull + i * 0x100000, 0x100000) == EFI_SUCCESS) ++added;
  }
  ASSERT_EQ(added, GcdMap::kCapacity);
  EXPECT_EQ(map.Add(EfiGcdMemoryTypeMemoryMappedIo, 0x80000000ull, 0x1000), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS base = 0;
  EXPECT_EQ(map.Allocate(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x1000, &base, kImage,
                         nullptr),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(map.AllocatedCount(), 0u);
  EXPECT_EQ(map.Count(), GcdMap::kCapacity);
}

}  // namespace
