// LegacyKeyTableHandoff: the converted table at 0x6000, the EBDA fields and their order of
// writes, the mailbox read-once behaviour, and what happens without an EBDA, without a source or
// with a source that misbehaves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformHandoffTableSource.h"
#include "platform/testing/FwTest.h"
#include "protocols/EbdaMailbox.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;
using fwp::testing::SameBytes;

constexpr uint32_t kTable = 0x6000;
// Being non-zero, it shows where the driver stopped: a byte after the terminator that still holds
// 0xEE was not written.
constexpr uint8_t kFill = 0xEE;  // low memory around the table before the driver runs

// Each test starts with an EBDA at 0x9FC00, a filled table area and an installed source. It then
// shapes the source or the memory, runs the driver through Start, and judges the result from low
// memory and from the machine's access trace.
class LegacyKeyTableHandoffTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fwp::BiosDataArea::Install(machine(), 0x9FC0));
    std::memset(machine().LowMemory() + kTable, kFill, 0x100);
    ASSERT_EQ(source_.Install(platform()), EFI_SUCCESS);
    // Tests compare whole traces, so anything recorded during set-up has to be dropped first.
    machine().ClearTrace();
  }

  uint32_t Ebda() { return fwp::BiosDataArea::EbdaBase(machine()); }
  const uint8_t* Low(uint32_t address) { return machine().LowMemory() + address; }
  uint32_t Low32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, Low(address), 4);
    return v;
  }
  // Runs the driver afresh on each call, which lets a test loop over cases. A failed start is only
  // recorded, and the pointer may then be null, so callers that use the mailbox check it first.
  EBDA_MAILBOX_PROTOCOL* Start() {
    EXPECT_EQ(images().Run("LegacyKeyTableHandoff").status, EFI_SUCCESS);
    return Locate<EBDA_MAILBOX_PROTOCOL>(EBDA_MAILBOX_PROTOCOL_GUID);
  }
  // Every memory write outside [first, last].
  std::vector<Access> WritesOutside(uint64_t first, uint64_t last) {
    std::vector<Access> out;
    for (const Access& a : machine().Trace()) {
      // Only the starting address is compared, and both bounds count as inside.
      if (a.space == Space::Memory && a.dir == Dir::Write && (a.address < first || a.address > last)) out.push_back(a);
    }
    return out;
  }

  fwp::PlatformHandoffTableSource source_;
};

TEST_F(LegacyKeyTableHandoffTest, ConvertsTheSourceEntries) {
  source_.SetTable({0x3B, 0x00, 0x05, 0xAA, 0x44, 0x12, 0xFF, 0x00});
  Start();
  // Bytes 0 and 2 of each source entry survive: 0x05 & 7 stays 5 and 0xFF & 7 becomes 7. Two
  // entries take 6 bytes and the terminator 3, so the tenth byte must still be the fill.
  EXPECT_TRUE(SameBytes({0x3B, 0x05, 0x00, 0x44, 0x07, 0x00, 0x00, 0x00, 0x00, kFill}, Low(kTable), 10));
}

// Only whole 4-byte entries within the source's size, at most 32 of them, are converted.
TEST_F(LegacyKeyTableHandoffTest, TableSizes) {
  struct SizeCase {
    size_t sourceBytes;
    size_t entries;
  };
  // Sizes sit on both sides of each limit: 3 and 7 lose their partial entry, 126 / 4 gives 31, and
  // 130 and 200 are cut to 128 bytes, which is 32 entries.
  const SizeCase cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 1}, {126, 31}, {128, 32}, {130, 32}, {200, 32}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.sourceBytes);
    std::memset(machine().LowMemory() + kTable, kFill, 0x100);
    machine().ClearTrace();
    std::vector<uint8_t> table(c.sourceBytes);
    // Bit 7 is set in every byte, so a flags byte copied without the mask would show: the first
    // entry's is 0x83 and must arrive as 3.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(0x80 | (i + 1));
    source_.SetTable(table);
    Start();
    std::vector<uint8_t> expected;
    for (size_t e = 0; e < c.entries; ++e) {
      expected.push_back(table[4 * e]);
      expected.push_back(table[4 * e + 2] & 0x07);
      expected.push_back(0);
    }
    expected.insert(expected.end(), {0, 0, 0, kFill});
    EXPECT_TRUE(SameBytes(expected, Low(kTable), expected.size()));
    std::vector<Access> writes = machine().Writes(Space::Memory, kTable, kTable + 0xFF);
    // The largest table takes 3 * 32 + 3 = 99 bytes. The count and the rising addresses together
    // prove that each byte is written once, in order and singly.
    ASSERT_EQ(writes.size(), 3 * c.entries + 3);
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].address, kTable + i);
      EXPECT_EQ(writes[i].width, 1u);
    }
  }
}

TEST_F(LegacyKeyTableHandoffTest, PublishesTheFarPointerInTheEbda) {
  // The lowest segment, 0x0700, gives an EBDA at 0x7000, still clear of the table area at 0x6000
  // to 0x60FF.
  const uint16_t segments[] = {0x9FC0, 0x8000, 0x0700};
  for (uint16_t segment : segments) {
    SCOPED_TRACE(segment);
    ASSERT_TRUE(fwp::BiosDataArea::Install(machine(), segment));
    uint32_t ebda = uint32_t{segment} << 4;
    // Nine bytes cover the marker, the offset, the segment and the 4-byte mailbox, so stale values
    // there must be overwritten.
    std::memset(machine().LowMemory() + ebda + 0x3B, 0xCC, 9);
    machine().ClearTrace();
    source_.SetTable({1, 0, 1, 0});
    Start();
    EXPECT_EQ(*Low(ebda + 0x3B), 'U');
    EXPECT_EQ(machine().LowRead16(ebda + 0x3C), 0x0000);
    // 0x6000 is stored as the far pointer 0600:0000, since 0x6000 >> 4 = 0x0600 and the low four
    // bits are 0.
    EXPECT_EQ(machine().LowRead16(ebda + 0x3E), 0x0600);
    EXPECT_EQ(Low32(ebda + 0x40), 0u);
    // The mailbox is cleared first and the marker set before the pointer it vouches for.
    std::vector<Access> expected = {{Space::Memory, Dir::Write, ebda + 0x40, 4, 0},
                                    {Space::Memory, Dir::Write, ebda + 0x3B, 1, 'U'},
                                    {Space::Memory, Dir::Write, ebda + 0x3E, 2, 0x0600},
                                    {Space::Memory, Dir::Write, ebda + 0x3C, 2, 0x0000}};
    EXPECT_EQ(machine().Writes(Space::Memory, ebda, ebda + 0x3FF), expected);
    EXPECT_TRUE(WritesOutside(kTable, kTable + 0xFF).size() == 4) << "only the table and the EBDA fields";
  }
}

TEST_F(LegacyKeyTableHandoffTest, MailboxValueIsReturnedOnceThenZero) {
  source_.SetTable({});
  EBDA_MAILBOX_PROTOCOL* mailbox = Start();
  ASSERT_NE(mailbox, nullptr);
  // What the legacy code would do.
  UINT32 legacyValue = 0x00000042;
  std::memcpy(machine().LowMemory() + Ebda() + 0x40, &legacyValue, 4);
  // Starting from all ones proves that a zero seen later was stored by the call.
  UINT32 value = 0xFFFFFFFF;
  EXPECT_EQ(mailbox->TakeMailboxValue(mailbox, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x42u);
  EXPECT_EQ(Low32(Ebda() + 0x40), 0u);
  value = 0xFFFFFFFF;
  EXPECT_EQ(mailbox->TakeMailboxValue(mailbox, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
}

TEST_F(LegacyKeyTableHandoffTest, RebuiltEbdaIsNotTouched) {
  EBDA_MAILBOX_PROTOCOL* mailbox = Start();
  ASSERT_NE(mailbox, nullptr);
  machine().LowMemory()[Ebda() + 0x3B] = 0;  // the marker is gone
  UINT32 leftover = 0x12345678;
  std::memcpy(machine().LowMemory() + Ebda() + 0x40, &leftover, 4);
  machine().ClearTrace();
  UINT32 value = 0xFFFFFFFF;
  EXPECT_EQ(mailbox->TakeMailboxValue(mailbox, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
  // Without the marker these bytes may belong to someone else, so the value is neither returned
  // nor cleared.
  EXPECT_EQ(Low32(Ebda() + 0x40), leftover);
  EXPECT_TRUE(machine().Writes(Space::Memory, 0, 0xFFFFF).empty());
}

// Segment 0 is a successful lookup with base 0, so the driver still starts and installs its
// mailbox. Without its check for 0, the hand-off fields would land at 0x3B to 0x43, inside the
// real-mode interrupt vector table.
TEST_F(LegacyKeyTableHandoffTest, WithoutAnEbdaOnlyTheTableIsWritten) {
  ASSERT_TRUE(fwp::BiosDataArea::Install(machine(), 0));
  machine().ClearTrace();
  source_.SetTable({0x10, 0, 0x01, 0});
  EBDA_MAILBOX_PROTOCOL* mailbox = Start();
  ASSERT_NE(mailbox, nullptr);
  EXPECT_TRUE(SameBytes({0x10, 0x01, 0x00, 0, 0, 0}, Low(kTable), 6));
  EXPECT_TRUE(WritesOutside(kTable, kTable + 0xFF).empty());
  UINT32 value = 0xFFFFFFFF;
  EXPECT_EQ(mailbox->TakeMailboxValue(mailbox, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(WritesOutside(kTable, kTable + 0xFF).empty());
}

TEST_F(LegacyKeyTableHandoffTest, ReadsLowMemoryOnlyThroughTheHardwareLayer) {
  Start();
  std::vector<Access> reads;
  for (const Access& a : machine().Trace()) {
    if (a.dir == Dir::Read) reads.push_back(a);
  }
  // FindEbda's read of the segment word is the only one: the driver writes the table and the EBDA
  // fields without reading them back.
  std::vector<Access> expected = {{Space::Memory, Dir::Read, 0x040E, 2, 0x9FC0}};
  EXPECT_EQ(reads, expected);
}

TEST_F(LegacyKeyTableHandoffTest, PrivateRecord) {
  fwp::ImageRecord& image = images().Run("LegacyKeyTableHandoff");
  ASSERT_EQ(image.status, EFI_SUCCESS);
  ASSERT_EQ(image.installs.size(), 1u);
  // The driver passes a null handle, so the mailbox gets a new handle instead of going on the
  // image's own.
  EXPECT_NE(image.installs[0].handle, image.handle);
  // The interface pointer addresses the Mailbox member at offset 8 of HandoffContext. Stepping
  // back 8 bytes reaches the signature, with the source pointer at offset 4.
  auto* record = static_cast<const uint8_t*>(image.installs[0].interface) - 8;
  EXPECT_EQ(std::memcmp(record, "Mtkf", 4), 0);
  VOID* sourcePointer;
  std::memcpy(&sourcePointer, record + 4, sizeof sourcePointer);
  EXPECT_EQ(sourcePointer, source_.Protocol());
  // The one remaining allocation is the private record, which has to outlive the entry point
  // because the installed interface lies inside it.
  EXPECT_EQ(image.poolAtExit, 1u);
}

// A source that fails, or answers without a table, yields the terminator alone; what a failing
// call left in its outputs is not used.
TEST_F(LegacyKeyTableHandoffTest, MisbehavingSourceGivesAnEmptyTable) {
  struct SourceCase {
    const char* name;
    fwp::PlatformHandoffTableSource::Behaviour behaviour;
  };
  // The first case relies on the driver zeroing its outputs before the call, the second on its
  // status check, and the third on its null check, without which 8 bytes would be read through a
  // null pointer.
  const SourceCase cases[] = {
      {"fails, outputs untouched", {.status = EFI_DEVICE_ERROR, .nullTable = false, .reportedSize = std::nullopt}},
      {"fails, leaves a table and size behind", {.status = EFI_DEVICE_ERROR, .nullTable = false, .reportedSize = 8}},
      {"succeeds with a null table and size 8", {.status = EFI_SUCCESS, .nullTable = true, .reportedSize = 8}},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(machine().LowMemory() + kTable, kFill, 0x100);
    machine().ClearTrace();
    source_.SetTable({0x3B, 0x00, 0x05, 0xAA, 0x44, 0x12, 0xFF, 0x00});
    source_.SetBehaviour(c.behaviour);
    // A bad source does not fail the start: the mailbox and the EBDA pointer are still published.
    EXPECT_NE(Start(), nullptr);
    EXPECT_TRUE(SameBytes({0, 0, 0, kFill}, Low(kTable), 4));
    EXPECT_EQ(*Low(Ebda() + 0x3B), 'U');
  }
}

TEST_F(LegacyKeyTableHandoffTest, EntryFailuresWriteNothing) {
  // The driver allocates its record before writing the table or the EBDA. Moving that allocation
  // later would leave a published table behind a failed start.
  platform().Faults().FailPoolAllocation(1);
  fwp::ImageRecord& image = images().Run("LegacyKeyTableHandoff");
  EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(machine().Writes(Space::Memory, 0, 0xFFFFF).empty());
  EXPECT_EQ(Locate<VOID>(EBDA_MAILBOX_PROTOCOL_GUID), nullptr);
}

// The EBDA segment word is outside data. An EBDA lies below 0xA0000: a word that would put the
// hand-off fields (up to EBDA offset 0x44) at or above it is refused at start with nothing
// written, nothing allocated and no protocol; the highest segments that fit are used.
TEST_F(LegacyKeyTableHandoffTest, AnEbdaSegmentOutsideConventionalMemoryIsRefused) {
  struct SegmentCase {
    UINT16 segment;
    bool accepted;
  };
  // The fields end at offset 0x44: 0x9FFB0 + 0x44 = 0x9FFF4 fits, while 0x9FFC0 + 0x44 = 0xA0004
  // does not. Refused segments must stay ahead of accepted ones, because an accepted run leaves a
  // mailbox installed that the null check would find.
  const SegmentCase cases[] = {{0xFFFC, false}, {0xFFFF, false}, {0xA000, false}, {0xC000, false},
                               {0x9FFC, false}, {0x9FFB, true},  {0x9FC0, true}};
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.segment);
    machine().LowWrite16(0x040E, c.segment);
    machine().ClearTrace();
    auto memory = Snapshot();
    fwp::ImageRecord& image = images().Run("LegacyKeyTableHandoff");
    if (!c.accepted) {
      EXPECT_EQ(image.status, EFI_VOLUME_CORRUPTED);
      EXPECT_TRUE(machine().Writes(Space::Memory, 0, 0xFFFFFFFF).empty());
      EXPECT_EQ(Locate<VOID>(EBDA_MAILBOX_PROTOCOL_GUID), nullptr);
      EXPECT_EQ(Snapshot(), memory);
      continue;
    }
    ASSERT_EQ(image.status, EFI_SUCCESS);
    uint32_t base = uint32_t{c.segment} << 4;
    EXPECT_EQ(*Low(base + 0x3B), 'U');
    EXPECT_TRUE(WritesOutside(kTable, kTable + 0xFF).size() == 4);
    for (const Access& a : WritesOutside(kTable, kTable + 0xFF)) EXPECT_LE(a.address + a.width, 0xA0000u);
  }
}

// The mailbox reads the segment word again on every call: one that has come to name memory at
// or above 0xA0000 is treated as no EBDA.
TEST_F(LegacyKeyTableHandoffTest, TheMailboxIgnoresAnEbdaMovedOutOfConventionalMemory) {
  EBDA_MAILBOX_PROTOCOL* mailbox = Start();
  ASSERT_NE(mailbox, nullptr);
  for (UINT16 segment : {0xFFFC, 0xA000}) {
    SCOPED_TRACE(segment);
    machine().LowWrite16(0x040E, segment);
    machine().ClearTrace();
    UINT32 value = 0xFFFFFFFF;
    EXPECT_EQ(mailbox->TakeMailboxValue(mailbox, &value), EFI_SUCCESS);
    EXPECT_EQ(value, 0u);
    // FindEbda's failure ends the condition early, so not even the marker byte is read.
    std::vector<Access> expected = {{Space::Memory, Dir::Read, 0x040E, 2, segment}};
    EXPECT_EQ(machine().Trace(), expected) << "nothing but the segment word is read or written";
  }
}

// A separate fixture is needed because the main one installs a source in SetUp.
class LegacyKeyTableHandoffNoSourceTest : public fwp::testing::PlatformTest {};

TEST_F(LegacyKeyTableHandoffNoSourceTest, MissingSourceIsReturnedBeforeAnyWrite) {
  ASSERT_TRUE(fwp::BiosDataArea::Install(machine(), 0x9FC0));
  machine().ClearTrace();
  fwp::ImageRecord& image = images().Run("LegacyKeyTableHandoff");
  EXPECT_EQ(image.status, EFI_NOT_FOUND);
  // The source is located before the segment word is read, so the trace holds no reads either.
  EXPECT_TRUE(machine().Trace().empty());
}

}  // namespace
