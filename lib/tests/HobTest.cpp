/*
 * Checks the two ways of walking a HOB list: HobNextOfType and HobNextGuid, which start from a
 * bare pointer, and HobListSpanOf with HobListRecordAt, which keep to the range the hand-off table
 * declares. HobBuffer builds each list in memory, including records whose length field is wrong.
 * Tests of the span must also write EfiEndOfHobList by hand, because the builder leaves it zero.
 * Offsets in the expectations are sums of the record lengths before them.
 */
#include <cstddef>
#include <cstring>
#include <vector>

#include "LibTest.h"

namespace fwp::testing {
namespace {

// A HOB list assembled record by record in one 8-byte-aligned buffer.
class HobBuffer {
 public:
  // The header keeps the length it was given, but at least 8 bytes are stored so that the header
  // itself fits. A length of 4 therefore takes 8 bytes in the buffer while the record claims 4.
  HobBuffer& Record(UINT16 type, UINT16 length) {
    size_t at = bytes_.size();
    bytes_.resize(at + (length < 8 ? 8 : length), 0);
    EFI_HOB_GENERIC_HEADER h{type, length, 0};
    std::memcpy(bytes_.data() + at, &h, sizeof h);
    return *this;
  }
  // The data starts at byte 24, after the 8-byte header and the 16-byte name. No padding is added,
  // so one data byte gives a record of 25 bytes. The start is kept as an offset because the resize
  // in Record can move the buffer.
  HobBuffer& Guid(const EFI_GUID& name, std::vector<UINT8> data) {
    size_t at = bytes_.size();
    Record(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(24 + data.size()));
    std::memcpy(bytes_.data() + at + 8, &name, 16);
    std::memcpy(bytes_.data() + at + 24, data.data(), data.size());
    return *this;
  }
  HobBuffer& End() { return Record(EFI_HOB_TYPE_END_OF_HOB_LIST, 8); }
  // The pointer holds until the next record is added, since growing the vector may move its bytes.
  // Finish the list before taking addresses in it.
  UINT8* At(size_t offset) { return bytes_.data() + offset; }

 private:
  std::vector<UINT8> bytes_;
};

const EFI_GUID kName = {0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const EFI_GUID kOther = {0xAABBCCDD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};

using HobTest = LibTest;

TEST_F(HobTest, NextOfTypeFindsTheRecordOrReturnsItsStart) {
  HobBuffer list;
  list.Record(EFI_HOB_TYPE_HANDOFF, 56).Record(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).End();
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list.At(0)), list.At(56));
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_HANDOFF, list.At(0)), list.At(0));
  // With no match the walk hands back its starting point, so a caller has to check the type of
  // what it gets before using it.
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_CPU, list.At(0)), list.At(0));
  EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_CPU, nullptr), nullptr);
}

TEST_F(HobTest, NextGuidWalksRecordsOfOneNameInOrder) {
  HobBuffer list;
  list.Record(EFI_HOB_TYPE_HANDOFF, 56)
      .Guid(kName, {1, 2, 3, 4, 0, 0, 0, 0})
      .Guid(kOther, {9, 0, 0, 0, 0, 0, 0, 0})
      .Guid(kName, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20})
      .End();
  // Each match moves the cursor past the matched record, so repeating the call with the same
  // cursor yields the next one. The first record is 32 bytes long, and 32 - 24 gives the data size
  // of 8.
  VOID* cursor = list.At(0);
  VOID* data = nullptr;
  UINTN size = 0;
  ASSERT_EQ(HobNextGuid(&cursor, &kName, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(static_cast<UINT8*>(data)[0], 1);
  ASSERT_EQ(HobNextGuid(&cursor, &kName, &data, nullptr), EFI_SUCCESS);
  EXPECT_EQ(static_cast<UINT8*>(data)[0], 5);
  // When nothing is left the cursor rests on the end record, not on the last match.
  ASSERT_EQ(HobNextGuid(&cursor, &kName, &data, &size), EFI_NOT_FOUND);
  EXPECT_EQ(static_cast<EFI_HOB_GENERIC_HEADER*>(cursor)->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(HobTest, NextGuidErrors) {
  HobBuffer list;
  list.End();
  VOID* cursor = list.At(0);
  VOID* data = nullptr;
  EXPECT_EQ(HobNextGuid(&cursor, &kName, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HobNextGuid(&cursor, &kName, &data, nullptr), EFI_NOT_FOUND);
}

// Records whose length cannot hold their own header would make a walk stand still forever.
TEST_F(HobTest, ARecordShorterThanItsHeaderEndsTheWalk) {
  // A GUID record that would match follows the short one, so a walk that carried on past it would
  // be caught. With length 0 a walk would not advance at all.
  for (UINT16 badLength : {0, 4, 7}) {
    HobBuffer list;
    list.Record(EFI_HOB_TYPE_HANDOFF, 56).Record(EFI_HOB_TYPE_MEMORY_ALLOCATION, badLength).Guid(kName, {1}).End();
    EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, list.At(0)), list.At(0)) << badLength;
    VOID* cursor = list.At(0);
    VOID* data = nullptr;
    EXPECT_EQ(HobNextGuid(&cursor, &kName, &data, nullptr), EFI_NOT_FOUND) << badLength;
  }
}

// Every HOB is a multiple of 8 bytes long. A record that says otherwise would put the next
// header at a misaligned address: each walk ends there, and a record that happens to sit at
// that address is never read, let alone matched.
TEST_F(HobTest, ARecordWhoseLengthIsNotAMultipleOfEightEndsEveryWalk) {
  // These lengths are all above 8, so the check for a record shorter than its header lets them
  // through and the multiple-of-8 rule has to stop them.
  for (UINT16 badLength : {9, 60, 62, 63}) {
    SCOPED_TRACE(badLength);
    HobBuffer list;
    list.Record(EFI_HOB_TYPE_HANDOFF, 56).Record(EFI_HOB_TYPE_MEMORY_ALLOCATION, badLength).Guid(kName, {1}).End();
    const UINTN start = reinterpret_cast<UINTN>(list.At(0));
    // The 25 is the GUID record with its one data byte. The sum is rounded up because
    // HobListSpanOf refuses an end off an 8-byte boundary: for length 60, 56 + 60 + 25 = 141
    // becomes 144.
    UINT64 end = start + 56 + badLength + 25;
    end = (end + 7) & ~UINT64{7};
    std::memcpy(list.At(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)), &end, sizeof end);

    EXPECT_EQ(HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, list.At(0)), list.At(0));
    VOID* cursor = list.At(0);
    VOID* data = nullptr;
    EXPECT_EQ(HobNextGuid(&cursor, &kName, &data, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(reinterpret_cast<UINTN>(cursor) % 8, 0u) << "the cursor stays on an aligned header";

    HobListSpan span{};
    ASSERT_EQ(HobListSpanOf(list.At(0), &span), EFI_SUCCESS);
    std::vector<UINTN> walked;
    // HobListRecordAt returns null for a position it will not vouch for, and that ends the loop.
    // The step by HobLength is taken only after a record was accepted.
    for (UINTN at = span.Start; const EFI_HOB_GENERIC_HEADER* hob = HobListRecordAt(&span, at); at += hob->HobLength) {
      walked.push_back(at - start);
    }
    // The bad record starts at offset 56, which is aligned, yet it is refused too because of its
    // own length.
    EXPECT_EQ(walked, std::vector<UINTN>{0});
    EXPECT_EQ(HobListRecordAt(&span, start + 56 + badLength), nullptr) << "a misaligned header";
  }
}

// A list that starts or ends off an 8-byte boundary, or whose hand-off table is not a multiple
// of 8 bytes long, cannot be a HOB list.
TEST_F(HobTest, AMisalignedListIsRefused) {
  HobBuffer list;
  list.Record(EFI_HOB_TYPE_HANDOFF, 56).Record(EFI_HOB_TYPE_CPU, 16).End();
  const UINTN start = reinterpret_cast<UINTN>(list.At(0));
  // The field holds the address of the end record, not the byte after it: 56 + 16 = 72.
  UINT64 end = start + 72;
  std::memcpy(list.At(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)), &end, sizeof end);
  HobListSpan span{};
  ASSERT_EQ(HobListSpanOf(list.At(0), &span), EFI_SUCCESS);

  UINT64 oddEnd = end - 4;
  std::memcpy(list.At(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)), &oddEnd, sizeof oddEnd);
  EXPECT_EQ(HobListSpanOf(list.At(0), &span), EFI_VOLUME_CORRUPTED) << "end off a boundary";
  // The good end goes back in before the next change, so that the following refusal is due to the
  // length alone.
  std::memcpy(list.At(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)), &end, sizeof end);

  UINT16 oddLength = 60;
  std::memcpy(list.At(offsetof(EFI_HOB_GENERIC_HEADER, HobLength)), &oddLength, sizeof oddLength);
  EXPECT_EQ(HobListSpanOf(list.At(0), &span), EFI_VOLUME_CORRUPTED) << "hand-off table of 60 bytes";

  // The same list one byte further on.
  std::vector<UINT8> shifted(200, 0);
  // Rounds up to the next 8-byte boundary and then adds one. An address with remainder 3 gets 5 +
  // 1 = 6 added and ends with remainder 1.
  UINT8* at = shifted.data() + (8 - reinterpret_cast<UINTN>(shifted.data()) % 8) % 8 + 1;
  UINT16 length = 56;
  std::memcpy(list.At(offsetof(EFI_HOB_GENERIC_HEADER, HobLength)), &length, sizeof length);
  std::memcpy(at, list.At(0), 80);
  EXPECT_EQ(HobListSpanOf(at, &span), EFI_VOLUME_CORRUPTED) << "list off a boundary";
}

TEST_F(HobTest, AGuidRecordTooShortForItsNameIsNotMatched) {
  HobBuffer list;
  // Of the 16 bytes, 8 are the header, which leaves 8 for a name that needs 16. Comparing the name
  // anyway would read into the end record.
  list.Record(EFI_HOB_TYPE_GUID_EXTENSION, 16).End();
  VOID* cursor = list.At(0);
  VOID* data = nullptr;
  UINTN size = 0;
  EXPECT_EQ(HobNextGuid(&cursor, &kName, &data, &size), EFI_NOT_FOUND);
}

// The span a hand-off table declares, and the records a walk may use inside it.
TEST_F(HobTest, ASpanWalkUsesOnlyWholeRecordsBeforeTheEndRecord) {
  HobBuffer list;
  list.Record(EFI_HOB_TYPE_HANDOFF, 56).Record(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).Record(EFI_HOB_TYPE_CPU, 16).End();
  const UINTN start = reinterpret_cast<UINTN>(list.At(0));
  auto setEnd = [&](UINT64 end) {
    std::memcpy(list.At(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)), &end, sizeof end);
  };
  HobListSpan span{};
  // The end record starts at 56 + 48 + 16 = 120.
  setEnd(start + 120);
  ASSERT_EQ(HobListSpanOf(list.At(0), &span), EFI_SUCCESS);
  EXPECT_EQ(span.Start, start);
  EXPECT_EQ(span.End, start + 120);
  std::vector<UINTN> walked;
  for (UINTN at = span.Start; const EFI_HOB_GENERIC_HEADER* hob = HobListRecordAt(&span, at); at += hob->HobLength) {
    walked.push_back(at - start);
  }
  EXPECT_EQ(walked, (std::vector<UINTN>{0, 56, 104}));
  EXPECT_EQ(HobListRecordAt(&span, start + 120), nullptr) << "the end record";
  EXPECT_EQ(HobListRecordAt(&span, start + 128), nullptr) << "past the end";
  EXPECT_EQ(HobListRecordAt(&span, start - 8), nullptr) << "before the start";

  // The new end is still a multiple of 8, so the span is accepted. The CPU record runs from 104 to
  // 120 and no longer fits, while the descriptor from 56 to 104 does.
  setEnd(start + 112);  // cuts the CPU record
  ASSERT_EQ(HobListSpanOf(list.At(0), &span), EFI_SUCCESS);
  EXPECT_NE(HobListRecordAt(&span, start + 56), nullptr);
  EXPECT_EQ(HobListRecordAt(&span, start + 104), nullptr) << "a record running past the end";

  // In turn: an end inside the 56-byte hand-off table, one before the list, one that is not a
  // multiple of 8, and the first value that needs more than 32 bits.
  for (UINT64 bad : {UINT64{start + 40}, UINT64{0}, UINT64{0xFFFFFFFC}, UINT64{0x100000000ull}}) {
    setEnd(bad);
    EXPECT_EQ(HobListSpanOf(list.At(0), &span), EFI_VOLUME_CORRUPTED) << bad;
  }
  setEnd(start + 120);
  EXPECT_EQ(HobListSpanOf(list.At(56), &span), EFI_VOLUME_CORRUPTED) << "not a hand-off table";
}

TEST_F(HobTest, ThePlatformListCarriesItsMemoryDescriptors) {
  VOID* list = nullptr;
  ASSERT_EQ(ConfigTableLookup(&EFI_HOB_LIST_GUID, &list), EFI_SUCCESS);
  auto* first = static_cast<EFI_HOB_GENERIC_HEADER*>(HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list));
  // Without a descriptor in the list the call would return the list's start, so the type is
  // checked before the cast below.
  ASSERT_EQ(first->HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  auto* r = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(first);
  EXPECT_EQ(r->ResourceType, EFI_RESOURCE_SYSTEM_MEMORY);
  EXPECT_EQ(r->ResourceLength, 0xA0000u);
}

}  // namespace
}  // namespace fwp::testing
