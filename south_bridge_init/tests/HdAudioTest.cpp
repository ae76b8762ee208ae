// HD Audio bring-up through SouthBridgeInit: link reset, codec presence, parameter queries, the
// fixed verb list, the policy's verb tables, the second virtual channel, and the release of the
// memory window on every path.
#include "SouthBridgeFixture.h"

using sbtest::Cfg;
using sbtest::Record;
using sbtest::SouthBridgeTest;
using sbtest::Write;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The codec the driver sends its fixed verb list to, matched by vendor and device ID.
constexpr uint32_t kFixedListCodec = 0x10EC0262;
// Differs from kFixedListCodec in both the vendor half and the device half.
constexpr uint32_t kOtherCodec = 0x11D41984;
constexpr uint32_t kRevisionParameter = 0x00100100;  // revision ID byte 0x01
// Bits 31:28, the codec address, are zero here, so WithAddress() can OR in the input number.
const std::vector<uint32_t> kFixedList = {0x00172000, 0x0017213C, 0x0017224D, 0x00172310};

// The codec address goes into bits 31:28 and the parameter number into the low bits: Query(2, 2)
// is 0x200F0002.
constexpr uint32_t Query(uint32_t input, uint32_t parameter) { return input << 28 | 0xF0000 | parameter; }

std::vector<uint32_t> WithAddress(std::vector<uint32_t> verbs, uint32_t input) {
  // The list is a copy, so the caller's constant stays as it is. ORing gives the right address
  // only while bits 31:28 are zero: 0x0017213C for input 2 becomes 0x2017213C.
  for (auto& v : verbs) v |= input << 28;
  return verbs;
}

std::vector<uint32_t> Concat(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class HdAudioTest : public SouthBridgeTest {
 protected:
  explicit HdAudioTest(fwp::PlatformOptions options = {}) : SouthBridgeTest(options) {
    policyConfig.deviceEnables = SB_ENABLE_ALL;
    // One codec that gets the fixed list makes six commands in an undisturbed run without policy
    // tables: two queries and four verbs. Several tests below count on that 6.
    machineConfig.codecs = {{0, kFixedListCodec, kRevisionParameter}};
  }

  // Holds only after a run that did open the window, because it expects the bus mastering bit that
  // opening it sets. The tests where no window is obtained check the writes instead.
  void ExpectWindowReleased() {
    EXPECT_FALSE(Hda().MappedBase().has_value()) << "the memory window is still decoded";
    // The mask keeps the address bits of a 16 KB window and ignores the low bits of the register.
    EXPECT_EQ(Hda().Peek(0x10, 4) & 0xFFFFC000, 0u);
    EXPECT_EQ(Hda().Peek(0x14, 4), 0u);
    EXPECT_EQ(Hda().Peek(0x04, 2) & 0x2, 0u) << "memory decoding left on";
    EXPECT_EQ(Hda().Peek(0x04, 2) & 0x4, 0x4u) << "bus mastering is to stay on";
    EXPECT_EQ(platform().Gcd().AllocatedCount(), gcdAllocatedBefore) << "the window's address space is still allocated";
  }
  // Step 4 with the codecs not configured: 27.0 turned off and recorded.
  void ExpectControllerTurnedOff() {
    EXPECT_EQ(Hda().Peek(0xFC, 4), 0x7u);
    std::vector<Record> records = RecordsTo(27, 0);
    ASSERT_FALSE(records.empty());
    // Only the last record is compared, so earlier records to 27.0 do not matter here; callers
    // that allow no others check the full list themselves.
    EXPECT_EQ(records.back(), (Record{Cfg(27, 0, 0xFC), EfiBootScriptWidthUint32, 0x7}));
  }
  // The commands after the two parameter queries of the codec at input 0.
  std::vector<uint32_t> CommandsAfterQueries() {
    const auto& all = Hda().Commands();
    // With two commands or fewer, begin() + 2 could lie past the end, so a run that stopped in the
    // queries yields an empty list.
    return all.size() <= 2 ? std::vector<uint32_t>{} : std::vector<uint32_t>(all.begin() + 2, all.end());
  }
};

TEST_F(HdAudioTest, SuccessfulBringUpWritesTheControllerInOrderAndReleasesTheWindow) {
  Boot();
  std::vector<Write> writes = WritesTo(27, 0);
  // Checked with ASSERT because writes[2] is read next.
  ASSERT_EQ(writes.size(), 9u);
  // The base is picked by the allocation at run time, so it is taken from the third write and then
  // only checked for being nonzero and aligned to 16 KB.
  uint32_t base = writes[2].value;
  EXPECT_NE(base, 0u);
  EXPECT_EQ(base % 0x4000, 0u);
  // The order matters at both ends of the window's life. Both base halves are written before 0x06
  // turns on decoding, and 0x04 turns decoding off before the base is cleared, so the controller
  // does not decode a half-written or zero address. The final 0x2 to 0xFC follows the release.
  EXPECT_THAT(writes, ElementsAre(Write{Cfg(27, 0, 0x148), 4, 0xFED1C000}, Write{Cfg(27, 0, 0x40), 1, 0x01},
                                  Write{Cfg(27, 0, 0x10), 4, base}, Write{Cfg(27, 0, 0x14), 4, 0},
                                  Write{Cfg(27, 0, 0x04), 1, 0x06}, Write{Cfg(27, 0, 0x04), 1, 0x04},
                                  Write{Cfg(27, 0, 0x10), 4, 0}, Write{Cfg(27, 0, 0x14), 4, 0},
                                  Write{Cfg(27, 0, 0xFC), 4, 0x2}));
  // Codecs configured: 27.0 kept on, its 0xFC change not recorded; the 0x40 byte recorded.
  EXPECT_THAT(RecordsTo(27, 0), ElementsAre(Record{Cfg(27, 0, 0x40), EfiBootScriptWidthUint8, 0x01}));
  for (const auto& e : Table0()) {
    if (e.address == Cfg(27, 0, 0x40)) {
      EXPECT_EQ(e.length, 20);
    }
  }
  EXPECT_EQ(Hda().Memory(0x1000, 4), 0x0C000003u);
  EXPECT_FALSE(Hda().LinkInReset());
  ExpectWindowReleased();
}

TEST_F(HdAudioTest, CodecsAtInputs0And2AreQueriedAndConfiguredInOrder) {
  // Input 1 is left empty on purpose: the driver has to step over the gap and still reach input 2.
  // The codec at input 0 gets its two queries and no fixed list.
  machineConfig.codecs = {{0, kOtherCodec, 0x00100200}, {2, kFixedListCodec, kRevisionParameter}};
  Boot();
  EXPECT_EQ(Hda().Commands(),
            Concat({{Query(0, 0), Query(0, 2), Query(2, 0), Query(2, 2)}, WithAddress(kFixedList, 2)}));
  // No command may have gone to an address without a codec, such as the empty input 1.
  EXPECT_THAT(Hda().Unanswered(), IsEmpty());
  EXPECT_THAT(Hda().Codec(0)->Verbs(), ElementsAre(Query(0, 0), Query(0, 2)));
  EXPECT_EQ(Hda().Codec(2)->Verbs(), Concat({{Query(2, 0), Query(2, 2)}, WithAddress(kFixedList, 2)}));
}

// The input varies to check the address put into the verbs, the codec ID to check the match.
struct FixedListCase {
  const char* name;
  uint8_t input;
  uint32_t codecId;
  bool getsFixedList;
};

class FixedListTest : public HdAudioTest, public ::testing::WithParamInterface<FixedListCase> {};

TEST_P(FixedListTest, OnlyTheFixedListCodecGetsTheListWithItsAddress) {
  const FixedListCase& c = GetParam();
  machineConfig.codecs = {{c.input, c.codecId, kRevisionParameter}};
  Boot();
  std::vector<uint32_t> expected = {Query(c.input, 0), Query(c.input, 2)};
  if (c.getsFixedList) expected = Concat({expected, WithAddress(kFixedList, c.input)});
  EXPECT_EQ(Hda().Codec(c.input)->Verbs(), expected);
}

// 0x10EC0263 differs from the listed codec only in the device half and 0x11D40262 only in the
// vendor half, so a comparison of just one half would fail one of these cases.
INSTANTIATE_TEST_SUITE_P(Codecs, FixedListTest,
                         ::testing::Values(FixedListCase{"FixedListCodecAtInput0", 0, kFixedListCodec, true},
                                           FixedListCase{"FixedListCodecAtInput1", 1, kFixedListCodec, true},
                                           FixedListCase{"FixedListCodecAtInput2", 2, kFixedListCodec, true},
                                           FixedListCase{"SameVendorOtherDevice", 0, 0x10EC0263, false},
                                           FixedListCase{"OtherVendorSameDevice", 0, 0x11D40262, false},
                                           FixedListCase{"OtherCodec", 2, kOtherCodec, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the policy's verb tables ----

std::vector<uint32_t> Verbs(uint32_t first, size_t count) {
  std::vector<uint32_t> out;
  // Consecutive values make each verb distinct, so a lost, repeated or reordered one shows in the
  // comparison: Verbs(0x01471C00, 4) ends with 0x01471C03.
  for (size_t i = 0; i < count; ++i) out.push_back(first + static_cast<uint32_t>(i));
  return out;
}

// The policy's tables and the verbs expected from them. nullTableArray makes the policy give a
// null array although the case lists tables.
struct VerbTableCase {
  const char* name;
  std::vector<fwp::VerbTableConfig> tables;
  std::vector<uint32_t> sent;  // after the queries and the fixed list
  bool nullTableArray = false;
};

class VerbTableTest : public HdAudioTest, public ::testing::WithParamInterface<VerbTableCase> {};

TEST_P(VerbTableTest, MatchingTablesAreSentAsStoredInArrayOrder) {
  const VerbTableCase& c = GetParam();
  policyConfig.verbTables = c.tables;
  policyConfig.nullVerbTables = c.nullTableArray;
  Boot();
  EXPECT_EQ(CommandsAfterQueries(), Concat({kFixedList, c.sent}));
  // 0x2 is the value written when the codecs count as configured; a skipped table must not turn
  // the controller off.
  EXPECT_EQ(Hda().Peek(0xFC, 4), 0x2u) << "the codec loop is to reach its end";
}

// The three lists start at different values, so the expected commands show which table each verb
// came from. Their lengths are multiples of four, the size of one verb group.
const std::vector<uint32_t> kA = Verbs(0x01471C00, 4);
const std::vector<uint32_t> kB = Verbs(0x01571C00, 8);
const std::vector<uint32_t> kSixteen = Verbs(0x01871C00, 16);

// The two numbers after the revision are group counts that add up, with four verbs to a group: 1 +
// 0 gives the 4 of kA, 1 + 1 the 8 of kB, and 3 + 1 the 16 of kSixteen. A table is sent only if
// both codec ID and revision byte match; the codec here has revision 0x01, so a table for 0x02 is
// passed over and the next one is still looked at.
INSTANTIATE_TEST_SUITE_P(
    Tables, VerbTableTest,
    ::testing::Values(
        VerbTableCase{"OneMatching", {{kFixedListCodec, 0x01, 1, 0, kA}}, kA},
        VerbTableCase{"TwoMatchingBothInOrder", {{kFixedListCodec, 0x01, 1, 0, kA}, {kFixedListCodec, 0x01, 1, 1, kB}},
                      Concat({kA, kB})},
        VerbTableCase{"ThreePlusOneGroupsSendSixteen", {{kFixedListCodec, 0x01, 3, 1, kSixteen}}, kSixteen},
        VerbTableCase{"ZeroGroupsSendNone", {{kFixedListCodec, 0x01, 0, 0, {}}}, {}},
        VerbTableCase{"RevisionDiffersSkipped", {{kFixedListCodec, 0x02, 1, 0, kA}, {kFixedListCodec, 0x01, 2, 0, kB}}, kB},
        VerbTableCase{"OtherCodecSkipped", {{kOtherCodec, 0x01, 1, 0, kA}}, {}},
        VerbTableCase{"NullVerbsSkippedNextSent", {{kFixedListCodec, 0x01, 1, 0, {}, true}, {kFixedListCodec, 0x01, 1, 0, kA}}, kA},
        VerbTableCase{"NullTableArraySendsNone", {{kFixedListCodec, 0x01, 1, 0, kA}}, {}, true},
        // Stored with codec address 3: sent unchanged, the address not replaced.
        VerbTableCase{"AddressNotInserted", {{kFixedListCodec, 0x01, 1, 0, WithAddress(kA, 3)}}, WithAddress(kA, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a verb that cannot be sent ----

struct SlowCommandCase {
  const char* name;
  // Numbers run across all lists: 0 and 1 are the queries, 2 to 5 the fixed list, 6 to 9 kA and 10
  // to 17 kB.
  uint32_t slowCommand;  // command number (0 = first query) that stays busy past the poll limit
  std::vector<uint32_t> sent;
};

class SlowCommandTest : public HdAudioTest, public ::testing::WithParamInterface<SlowCommandCase> {};

// The command after a slow one finds the controller busy for all its 65536 polls and is dropped
// with the rest of its list; the next list finds the controller free again a few reads later.
TEST_P(SlowCommandTest, TheRestOfThatListIsSkipped) {
  const SlowCommandCase& c = GetParam();
  // The next command uses up 65536 of these busy reads and gives up. The 3 left over are short
  // enough for the first command of the following list to wait out.
  machineConfig.hda.commandBusyReads = {{c.slowCommand, 65536 + 3}};
  policyConfig.verbTables = {{kFixedListCodec, 0x01, 1, 0, kA}, {kFixedListCodec, 0x01, 2, 0, kB}};
  Boot();
  EXPECT_EQ(CommandsAfterQueries(), c.sent);
  EXPECT_EQ(Hda().Peek(0xFC, 4), 0x2u) << "a verb that cannot be sent is not reported";
}

// The slow command itself is still accepted; it is the one after it that is lost. Slow command 2
// lets kFixedList[0] through and drops the other three. Command 9 is the last of kA, so the first
// verb of kB meets the busy controller and the whole of kB is dropped.
INSTANTIATE_TEST_SUITE_P(
    Busy, SlowCommandTest,
    ::testing::Values(SlowCommandCase{"InFixedList", 2, Concat({{kFixedList[0]}, kA, kB})},
                      SlowCommandCase{"InFirstTable", 6, Concat({kFixedList, {kA[0]}, kB})},
                      SlowCommandCase{"LastOfFirstTableCostsTheNextTable", 9, Concat({kFixedList, kA})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- link reset and codec presence ----

struct ResetCase {
  // delayReads holds CRST back by a number of register reads and delayTime by elapsed time, so the
  // limit is tested both by count and by clock.
  const char* name;
  fwp::CrstFault fault;
  uint32_t delayReads;
  uint64_t delayTime;  // 100 ns units
  bool settles;
};

class LinkResetTest : public HdAudioTest, public ::testing::WithParamInterface<ResetCase> {};

// Each CRST poll reads GCTL up to 65536 times, 100 us apart: the last read comes 65535 waits
// (6.5535 s) after the write.
TEST_P(LinkResetTest, CrstThatSettlesInTimeBringsUpTheCodecElseTheWindowIsReleased) {
  const ResetCase& c = GetParam();
  machineConfig.hda.crstFault = c.fault;
  machineConfig.hda.crstDelayReads = c.delayReads;
  machineConfig.hda.crstDelayTime = c.delayTime;
  Boot();
  // The entry point succeeds even when the link never settles; the failure shows only in the
  // registers and the records.
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  ExpectWindowReleased();
  if (c.settles) {
    EXPECT_EQ(Hda().Commands().size(), 6u);
    EXPECT_EQ(Hda().Peek(0xFC, 4), 0x2u);
  } else {
    EXPECT_THAT(Hda().Commands(), IsEmpty());
    ExpectControllerTurnedOff();
    // The 0x40 byte has been written by now but is recorded only when the codecs end up
    // configured, so the turn-off is the single record.
    EXPECT_THAT(RecordsTo(27, 0), ElementsAre(Record{Cfg(27, 0, 0xFC), EfiBootScriptWidthUint32, 0x7}));
  }
}

// Both limits are tested on either side. A delay of 65535 reads is over on read 65536, the last
// one made, while 65536 is one too many. In time, 65535 waits of 100 us are 65535 * 1000 =
// 65,535,000 units, and a single unit more misses the last read.
INSTANTIATE_TEST_SUITE_P(
    Crst, LinkResetTest,
    ::testing::Values(ResetCase{"Immediate", fwp::CrstFault::None, 0, 0, true},
                      ResetCase{"HundredReads", fwp::CrstFault::None, 100, 0, true},
                      ResetCase{"LastAllowedRead", fwp::CrstFault::None, 65535, 0, true},
                      ResetCase{"OneReadTooMany", fwp::CrstFault::None, 65536, 0, false},
                      ResetCase{"HalfASecond", fwp::CrstFault::None, 0, 5000000, true},
                      ResetCase{"LastAllowedTime", fwp::CrstFault::None, 0, 65535000, true},
                      ResetCase{"JustTooLate", fwp::CrstFault::None, 0, 65535001, false},
                      ResetCase{"StuckInReset", fwp::CrstFault::StuckInReset, 0, 0, false},
                      ResetCase{"StuckOutOfReset", fwp::CrstFault::StuckOutOfReset, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioTest, NoCodecLeavesTheLinkInResetAndSendsNothing) {
  machineConfig.codecs = {};
  Boot();
  EXPECT_TRUE(Hda().LinkInReset());
  // Checks the request as well as the link's state, so that the reset is one the driver asked for.
  EXPECT_TRUE(Hda().LinkResetRequested());
  EXPECT_THAT(Hda().Commands(), IsEmpty());
  ExpectWindowReleased();
  ExpectControllerTurnedOff();
  EXPECT_THAT(RecordsTo(27, 0), ElementsAre(Record{Cfg(27, 0, 0xFC), EfiBootScriptWidthUint32, 0x7}));
  // The last GCTL write put the link back into reset.
  std::vector<Write> writes = WritesTo(27, 0);
  ASSERT_GE(writes.size(), 3u);
  // The base register is cleared again by now, so the window's address comes from the traced
  // write. GCTL lies at offset 0x08 in it.
  uint64_t gctl = writes[2].value + 0x08;
  std::vector<fwp::Access> gctlWrites = machine().Writes(fwp::Space::Memory, gctl, gctl);
  ASSERT_EQ(gctlWrites.size(), 4u);
  // Bit 0 is CRST; zero holds the link in reset.
  EXPECT_EQ(gctlWrites.back().value & 1, 0u);
}

struct PresenceCase {
  const char* name;
  // The number of presence reads that still show no codec: with 5, the sixth read is the first to
  // show it.
  uint32_t presenceDelayReads;
  bool found;
};

class PresenceTest : public HdAudioTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceTest, PresenceIsReadAtMostSixTimes) {
  machineConfig.hda.presenceDelayReads = GetParam().presenceDelayReads;
  Boot();
  EXPECT_EQ(!Hda().Commands().empty(), GetParam().found);
  // A codec seen too late is treated like none at all, and the link goes back into reset.
  EXPECT_EQ(Hda().LinkInReset(), !GetParam().found);
  ExpectWindowReleased();
}

// 5 and 6 sit on either side of the limit of six reads.
INSTANTIATE_TEST_SUITE_P(Reads, PresenceTest,
                         ::testing::Values(PresenceCase{"AtOnce", 0, true}, PresenceCase{"OnTheSixthRead", 5, true},
                                           PresenceCase{"AfterSixReads", 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioTest, AQueryThatTimesOutEndsTheBringUpWithTheWindowReleased) {
  machineConfig.hda.commandStuckBusy = true;
  Boot();
  // The first query reaches the controller but not the codec, and no second one follows. A query
  // that times out ends the whole bring-up, unlike a verb in a list, which costs only the rest of
  // its list.
  EXPECT_EQ(Hda().Commands(), (std::vector<uint32_t>{Query(0, 0)}));
  EXPECT_THAT(Hda().Codec(0)->Verbs(), IsEmpty());
  ExpectWindowReleased();
  ExpectControllerTurnedOff();
}

// ---- enable bits, wake, the window allocation ----

struct EnableCase {
  const char* name;
  uint32_t hdaBits;
  bool brought_up;
};

class HdaEnableTest : public HdAudioTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(HdaEnableTest, EitherBitBringsUpTheController) {
  // Takes both HD Audio bits out of the full set and puts back only those of the case, so the
  // other devices stay enabled and cannot explain a difference.
  policyConfig.deviceEnables = (SB_ENABLE_ALL & ~SB_ENABLE_HDA) | GetParam().hdaBits;
  Boot();
  if (GetParam().brought_up) {
    EXPECT_EQ(Hda().Commands().size(), 6u);
  } else {
    // With neither bit set, the turn-off is the only write to 27.0; even the early writes to 0x148
    // and 0x40 are left out.
    EXPECT_THAT(WritesTo(27, 0), ElementsAre(Write{Cfg(27, 0, 0xFC), 4, 0x7}));
    EXPECT_EQ(platform().Gcd().AllocatedCount(), gcdAllocatedBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, HdaEnableTest,
                         ::testing::Values(EnableCase{"Neither", 0, false}, EnableCase{"Bit2", 0x4, true},
                                           EnableCase{"Bit3", 0x8, true}, EnableCase{"Both", 0xC, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioTest, WakeEnableSetsWakeenAndPmeEnableForEachCodec) {
  policyConfig.hdaOptions = SB_HDA_WAKE_ENABLE;
  machineConfig.codecs = {{0, kFixedListCodec, kRevisionParameter}, {1, kOtherCodec, kRevisionParameter}};
  Boot();
  // All three input bits are set although only inputs 0 and 1 have a codec.
  EXPECT_EQ(Hda().Memory(0x0C, 2), 0x7u);
  EXPECT_EQ(Hda().Peek(0x54, 4) & 0x100, 0x100u);
  size_t pmWrites = 0;
  // The comparison adds 1 for each write to 0x54. Two codecs give two writes, so the PME enable
  // bit is set once per codec.
  for (const Write& w : WritesTo(27, 0)) pmWrites += w.address == Cfg(27, 0, 0x54);
  EXPECT_EQ(pmWrites, 2u);
}

TEST_F(HdAudioTest, WithoutWakeEnableWakeenStaysClear) {
  Boot();
  // The counterpart of the test above: without the option, neither WAKEEN nor the PME enable bit
  // may be touched.
  EXPECT_EQ(Hda().Memory(0x0C, 2), 0u);
  EXPECT_EQ(Hda().Peek(0x54, 4) & 0x100, 0u);
}

TEST_F(HdAudioTest, FailedWindowAllocationTurnsTheControllerOff) {
  platform().Faults().FailService("AllocateMemorySpace", EFI_OUT_OF_RESOURCES);
  Boot();
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  // 0x148 and 0x40 are written before the allocation is tried. After it fails, no base or command
  // write may follow, only the turn-off.
  EXPECT_THAT(WritesTo(27, 0), ElementsAre(Write{Cfg(27, 0, 0x148), 4, 0xFED1C000}, Write{Cfg(27, 0, 0x40), 1, 0x01},
                                           Write{Cfg(27, 0, 0xFC), 4, 0x7}));
  EXPECT_FALSE(Hda().MappedBase().has_value());
  ExpectControllerTurnedOff();
}

class NoDxeServicesTest : public HdAudioTest {
 protected:
  NoDxeServicesTest() : HdAudioTest(fwp::PlatformOptions{.dxeServices = false}) {}
};

// Without the DXE services table no window can be had: the bring-up fails before any, and the
// controller is turned off as for a failed allocation.
TEST_F(NoDxeServicesTest, HdAudioFailsCleanlyAndTheSequenceGoesOn) {
  Boot();
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  EXPECT_THAT(WritesTo(27, 0), ElementsAre(Write{Cfg(27, 0, 0x148), 4, 0xFED1C000}, Write{Cfg(27, 0, 0x40), 1, 0x01},
                                           Write{Cfg(27, 0, 0xFC), 4, 0x7}));
  // With no window there is no valid base for the controller's registers, so each memory access in
  // the trace has to fall within configuration space.
  for (const auto& a : machine().Trace()) {
    EXPECT_TRUE(a.space != fwp::Space::Memory || (a.address >= sbtest::kConfigFirst && a.address <= sbtest::kConfigLast))
        << "an access outside the configuration window at 0x" << std::hex << a.address;
  }
  ExpectControllerTurnedOff();
  EXPECT_EQ(bridge->Host().Operations().size(), 2u) << "the sequence is to go on to its last step";
}

// ---- the second virtual channel ----

struct ChannelCase {
  // hdaOptions has to contain SB_HDA_SECOND_VC and trafficClass has to be at most 7 for the
  // channel to be set up.
  const char* name;
  uint8_t trafficClass;
  uint8_t hdaOptions;
  bool configured;
};

class VirtualChannelTest : public HdAudioTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(VirtualChannelTest, TrafficClassMovesToVc1AndIsRecorded) {
  const ChannelCase& c = GetParam();
  policyConfig.hdaTrafficClass = c.trafficClass;
  policyConfig.hdaOptions = c.hdaOptions;
  // Boot() is not used here, because the registers must be given their starting values after the
  // bridge exists and before the driver runs.
  bridge = &machine().Own<fwp::SouthBridge>(machine(), machineConfig);
  // The low three bits hold 5, a class none of the cases use, and the upper five are set, so the
  // test sees both that the class is replaced and that the other bits are kept.
  Hda().Poke(0x44, 1, 0xFD);
  // Starts with VC ID 2 and a full class map, so both fields have to be changed to reach the
  // expected value.
  Hda().Poke(0x120, 4, 0x020000FF);
  policy = std::make_unique<fwp::SouthBridgePolicyProvider>(policyConfig);
  ASSERT_EQ(policy->Install(platform()), EFI_SUCCESS);
  // Runs before the driver so that there is a recorder for its writes, and before the trace is
  // cleared so that only the driver's own accesses are looked at.
  images().Run("S3ScriptRecorder");
  machine().ClearTrace();
  images().Run("SouthBridgeInit");

  if (!c.configured) {
    // A skipped channel leaves all three registers at their starting values and adds no record
    // beyond the 0x40 byte.
    EXPECT_EQ(Hda().Peek(0x44, 1), 0xFDu);
    EXPECT_EQ(Hda().Peek(0x114, 4), 0x800000FFu);
    EXPECT_EQ(Hda().Peek(0x120, 4), 0x020000FFu);
    EXPECT_THAT(RecordsTo(27, 0), ElementsAre(Record{Cfg(27, 0, 0x40), EfiBootScriptWidthUint8, 0x01}));
    return;
  }
  // For class 1 the bit is 0x02, so select is 0xF9, VC0 keeps 0xFD and VC1 becomes 0x81000002. For
  // class 7 the bit is 0x80, which gives 0xFF, 0x7F and 0x81000080. The class leaves one map as it
  // enters the other, so no class is in both.
  uint32_t tcBit = 1u << c.trafficClass;
  uint8_t select = static_cast<uint8_t>(0xF8 | c.trafficClass);
  uint32_t vc0 = 0xFFu & ~tcBit;
  uint32_t vc1 = 0x81000000u | tcBit;
  EXPECT_EQ(Hda().Peek(0x44, 1), select);
  EXPECT_EQ(Hda().Peek(0x114, 4), vc0);
  EXPECT_EQ(Hda().Peek(0x120, 4), vc1);
  EXPECT_THAT(RecordsTo(27, 0), ElementsAre(Record{Cfg(27, 0, 0x40), EfiBootScriptWidthUint8, 0x01},
                                            Record{Cfg(27, 0, 0x44), EfiBootScriptWidthUint8, select},
                                            Record{Cfg(27, 0, 0x114), EfiBootScriptWidthUint32, vc0},
                                            Record{Cfg(27, 0, 0x120), EfiBootScriptWidthUint32, vc1}));
  // 0x120 is stored twice before its enable: VC ID first, then the traffic-class map.
  std::vector<Write> vc1Writes;
  for (const Write& w : WritesTo(27, 0)) {
    if (w.address == Cfg(27, 0, 0x120)) vc1Writes.push_back(w);
  }
  // For class 1 the three stores are 0x010000FF, 0x01000002 and 0x81000002. The enable bit comes
  // last, when the ID and the map are already in place.
  EXPECT_THAT(vc1Writes, ElementsAre(Write{Cfg(27, 0, 0x120), 4, 0x010000FF}, Write{Cfg(27, 0, 0x120), 4, 0x01000000 | tcBit},
                                     Write{Cfg(27, 0, 0x120), 4, vc1}));
}

// 7 is the largest class that fits in three bits; 8 and 255 are skipped, not cut down to a valid
// class. OptionOff sets a different option bit, so a check for any nonzero option would fail it.
INSTANTIATE_TEST_SUITE_P(
    Channel, VirtualChannelTest,
    ::testing::Values(ChannelCase{"TrafficClass1", 1, SB_HDA_SECOND_VC, true},
                      ChannelCase{"TrafficClass7", 7, SB_HDA_SECOND_VC, true},
                      ChannelCase{"TrafficClass8Skipped", 8, SB_HDA_SECOND_VC, false},
                      ChannelCase{"TrafficClass255Skipped", 255, SB_HDA_SECOND_VC, false},
                      ChannelCase{"OptionOff", 1, SB_HDA_WAKE_ENABLE, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
