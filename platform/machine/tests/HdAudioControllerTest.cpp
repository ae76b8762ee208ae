// The HD Audio controller model: BAR decoding with memory decoding, CRST with its delays and
// faults, STATESTS presence and write-1-to-clear, WAKEEN, and the immediate command interface.
#include <gtest/gtest.h>

#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/HdAudioController.h"

namespace {

using fwp::CrstFault;
using fwp::HdAudioController;

// Address of a configuration register of the controller at 27.0.
constexpr uint64_t Cfg(uint16_t reg) { return fwp::PciExpressWindow::Address(0, 27, 0, reg); }
// Aligned to 16 KB, so the BAR keeps the address unchanged.
constexpr uint64_t kBase = 0xC0000000;
constexpr uint64_t kGctl = kBase + 0x08;
constexpr uint64_t kWakeEn = kBase + 0x0C;
constexpr uint64_t kStateSts = kBase + 0x0E;
constexpr uint64_t kCommand = kBase + 0x60;
constexpr uint64_t kResponse = kBase + 0x64;
constexpr uint64_t kStatus = kBase + 0x68;

// Gives each test its own machine. A test calls Make first, then Decode before it touches the
// memory registers, and then ReleaseReset if it needs codecs or commands.
class HdAudioControllerTest : public ::testing::Test {
 protected:
  HdAudioController& Make(fwp::HdaControllerOptions options = {}) {
    // Replaces any clock in the options with one that reads `now`, so time stands still until a
    // test changes it.
    options.clock = [this] { return now; };
    // The configuration window owns the controller; `hda` only points to it.
    hda = &machine.Pcie().Own<HdAudioController>(0, 27, 0, machine, options);
    return *hda;
  }
  // Sets both halves of the BAR before turning decoding on, so the window first appears at its
  // final address.
  void Decode(uint64_t base = kBase) {
    machine.MemWrite(Cfg(0x10), 4, static_cast<uint32_t>(base));
    machine.MemWrite(Cfg(0x14), 4, 0);
    machine.MemWrite(Cfg(0x04), 2, 0x0006);
  }
  // Link out of reset, the way a driver does it.
  void ReleaseReset() {
    // Polls until the release shows. This ends only if it shows after reads alone, because `now`
    // does not move here and a stuck link would keep the loop running.
    machine.MemWrite(kGctl, 4, 1);
    while ((machine.MemRead(kGctl, 4) & 1) == 0) {}
  }
  // The verb has to be in the command register before the status write, which starts the command
  // through bit 0. Writing 1 to bit 1 in the same access clears an earlier result.
  void Send(uint32_t verb) {
    machine.MemWrite(kCommand, 4, verb);
    machine.MemWrite(kStatus, 2, machine.MemRead(kStatus, 2) | 0x3);
  }
  // This is a real register access, so a call made while a command is busy uses up one of its busy
  // reads.
  uint32_t Status() { return machine.MemRead(kStatus, 2); }

  fwp::Machine machine;
  HdAudioController* hda = nullptr;
  uint64_t now = 0;
};

// ---- decoding ----

struct DecodeStep {
  uint16_t reg;
  uint32_t width;
  uint32_t value;
  // Empty when the window must not be mapped.
  std::optional<uint64_t> mapped;  // after this write
};

// Steps run in order on one controller, so each starts from the state the earlier ones left.
struct DecodeCase {
  const char* name;
  std::vector<DecodeStep> steps;
};

class HdaDecodeTest : public HdAudioControllerTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(HdaDecodeTest, WindowFollowsBarAndMemoryDecoding) {
  Make();
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const DecodeStep& s = GetParam().steps[i];
    machine.MemWrite(Cfg(s.reg), s.width, s.value);
    EXPECT_EQ(hda->MappedBase(), s.mapped) << "after step " << i;
    if (s.mapped) {
      // The window is 0x4000 bytes long: 0x3FFF is its last byte and 0x4000 the first one outside
      // it.
      EXPECT_TRUE(machine.IsMmioMapped(*s.mapped + 0x3FFF));
      EXPECT_FALSE(machine.IsMmioMapped(*s.mapped + 0x4000));
    }
  }
}

// Bit 1 of the command register turns memory decoding on and bit 2 is bus mastering, so 0x04 alone
// maps nothing. In the last case 0xC0003FFF loses its low 14 bits and the window lands at
// 0xC0000000.
INSTANTIATE_TEST_SUITE_P(
    Decode, HdaDecodeTest,
    ::testing::Values(
        DecodeCase{"BarThenDecode", {{0x10, 4, 0xC0000000, std::nullopt}, {0x04, 2, 0x0002, 0xC0000000}}},
        DecodeCase{"DecodeThenBar", {{0x04, 1, 0x06, std::nullopt}, {0x10, 4, 0xC0004000, 0xC0004000}}},
        DecodeCase{"BusMasterAloneDoesNotDecode", {{0x10, 4, 0xC0000000, std::nullopt}, {0x04, 1, 0x04, std::nullopt}}},
        DecodeCase{"DecodeOffUnmaps",
                   {{0x10, 4, 0xC0000000, std::nullopt}, {0x04, 1, 0x06, 0xC0000000}, {0x04, 1, 0x04, std::nullopt}}},
        DecodeCase{"BarZeroUnmaps",
                   {{0x10, 4, 0xC0000000, std::nullopt}, {0x04, 1, 0x06, 0xC0000000}, {0x10, 4, 0, std::nullopt}}},
        DecodeCase{"BarMovesWindow",
                   {{0x10, 4, 0xC0000000, std::nullopt}, {0x04, 1, 0x02, 0xC0000000}, {0x10, 4, 0xD0008000, 0xD0008000}}},
        DecodeCase{"LowBitsOfBarIgnored", {{0x04, 1, 0x02, std::nullopt}, {0x10, 4, 0xC0003FFF, 0xC0000000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioControllerTest, ConfigurationRegistersMasksAndResetValues) {
  Make();
  // Writing all ones shows which bits can change: the low 14 stay fixed, and of those only the
  // 64-bit type bit, 0x4, reads as 1.
  machine.MemWrite(Cfg(0x10), 4, 0xFFFFFFFF);
  EXPECT_EQ(machine.MemRead(Cfg(0x10), 4), 0xFFFFC004u) << "16 KB, 64-bit memory BAR";
  EXPECT_EQ(machine.MemRead(Cfg(0x114), 4), 0x800000FFu);
  // The read covers two bytes: subclass 0x03 at 0x0A and base class 0x04 at 0x0B.
  EXPECT_EQ(machine.MemRead(Cfg(0x0A), 2), 0x0403u) << "class: audio device";
  machine.MemWrite(Cfg(0x40), 1, 0xFF);
  EXPECT_EQ(machine.MemRead(Cfg(0x40), 1), 0x01u);
  machine.MemWrite(Cfg(0x44), 1, 0xFF);
  EXPECT_EQ(machine.MemRead(Cfg(0x44), 1), 0x07u);
  machine.MemWrite(Cfg(0xFC), 4, 0xFFFFFFFF);
  EXPECT_EQ(machine.MemRead(Cfg(0xFC), 4), 0x7u);
  machine.MemWrite(Cfg(0x120), 4, 0xFFFFFFFF);
  EXPECT_EQ(machine.MemRead(Cfg(0x120), 4), 0x870000FFu);
}

// ---- CRST ----

struct CrstCase {
  const char* name;
  uint32_t delayReads;
  uint64_t delayTime;
  uint64_t advancePerRead;
  // Reads after the write that must still return the old value; the next one must show the new
  // value.
  uint32_t readsShowingOld;
};

class CrstDelayTest : public HdAudioControllerTest, public ::testing::WithParamInterface<CrstCase> {};

TEST_P(CrstDelayTest, ChangeShowsAfterItsDelay) {
  const CrstCase& c = GetParam();
  Make({.crstDelayReads = c.delayReads, .crstDelayTime = c.delayTime});
  Decode();
  EXPECT_EQ(machine.MemRead(kGctl, 4) & 1, 0u) << "in reset after power-on";
  machine.MemWrite(kGctl, 4, 1);
  for (uint32_t i = 0; i < c.readsShowingOld; ++i) {
    ASSERT_EQ(machine.MemRead(kGctl, 4) & 1, 0u) << "read " << i;
    // Time moves after the read, so read i happens at i * advancePerRead.
    now += c.advancePerRead;
  }
  EXPECT_EQ(machine.MemRead(kGctl, 4) & 1, 1u);
  EXPECT_FALSE(hda->LinkInReset());
  // And back into reset with the same delay.
  machine.MemWrite(kGctl, 4, 0);
  EXPECT_TRUE(hda->LinkResetRequested());
  // Without a delay the change shows during the write itself, so the link is already in reset
  // before any further read.
  EXPECT_EQ(hda->LinkInReset(), c.readsShowingOld == 0);
  for (uint32_t i = 0; i < c.readsShowingOld; ++i) {
    ASSERT_EQ(machine.MemRead(kGctl, 4) & 1, 1u) << "read " << i;
    now += c.advancePerRead;
  }
  EXPECT_EQ(machine.MemRead(kGctl, 4) & 1, 0u);
}

// TimeOnly reads at 0, 250, 500 and 750 and sees the change at 1000. In ReadsAndTime two reads are
// used up early, but the change still waits for time 1000, after ten reads: both delays must have
// passed.
INSTANTIATE_TEST_SUITE_P(Delays, CrstDelayTest,
                         ::testing::Values(CrstCase{"Immediate", 0, 0, 0, 0}, CrstCase{"ThreeReads", 3, 0, 0, 3},
                                           CrstCase{"TimeOnly", 0, 1000, 250, 4},
                                           CrstCase{"ReadsAndTime", 2, 1000, 100, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioControllerTest, OtherGctlBitsAreKept) {
  Make();
  Decode();
  machine.MemWrite(kGctl, 4, 0xFFFFFFFF);
  // Of the 32 bits written, only bits 0, 1 and 8 read back as 1.
  EXPECT_EQ(machine.MemRead(kGctl, 4), 0x00000103u);
}

struct FaultCase {
  const char* name;
  CrstFault fault;
};

class CrstFaultTest : public HdAudioControllerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrstFaultTest, StuckCrstNeverChanges) {
  Make({.crstFault = GetParam().fault});
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  Decode();
  uint32_t stuck = GetParam().fault == CrstFault::StuckOutOfReset ? 1 : 0;
  // Requests both directions, so whichever value the bit is stuck at, at least one write asks for
  // the other.
  for (uint32_t value : {1u, 0u, 1u}) {
    machine.MemWrite(kGctl, 4, value);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(machine.MemRead(kGctl, 4) & 1, stuck);
  }
  // A bit stuck at 1 is not a release from reset, so presence stays 0 in that case as well.
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0u) << "no codec ever announced itself";
}

INSTANTIATE_TEST_SUITE_P(Faults, CrstFaultTest,
                         ::testing::Values(FaultCase{"InReset", CrstFault::StuckInReset},
                                           FaultCase{"OutOfReset", CrstFault::StuckOutOfReset}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- STATESTS and WAKEEN ----

TEST_F(HdAudioControllerTest, CodecsAppearInStateStsWhenResetIsReleased) {
  Make();
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  hda->AddCodec(2, 0x11D41984, 0x00100100);
  Decode();
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0u) << "nothing while the link is in reset";
  ReleaseReset();
  // Inputs 0 and 2 give bits 0x1 and 0x4, together 0x5.
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0x5u);
  machine.MemWrite(kStateSts, 2, 0x1);
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0x4u) << "write 1 to clear";
  machine.MemWrite(kStateSts, 2, 0xFFF8);
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0x4u) << "only bits 0-2 exist";
  // A byte-wide read-modify-write: 0x04 | 0x07 writes 0x07, which clears the bit that was left.
  machine.MemWrite(kStateSts, 1, machine.MemRead(kStateSts, 1) | 0x07);
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0u);
  // Entering reset keeps STATESTS; leaving it again announces the codecs again.
  machine.MemWrite(kGctl, 4, 0);
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0u);
  ReleaseReset();
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0x5u);
}

TEST_F(HdAudioControllerTest, PresenceDelayCountsStateStsReads) {
  Make({.presenceDelayReads = 3});
  hda->AddCodec(1, 0x10EC0262, 0x00100100);
  Decode();
  // Polls GCTL only, so none of the three STATESTS reads is used up here.
  ReleaseReset();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(machine.MemRead(kStateSts, 2), 0u) << "read " << i;
  // The fourth read shows the codec on input 1 as bit 1.
  EXPECT_EQ(machine.MemRead(kStateSts, 2), 0x2u);
}

TEST_F(HdAudioControllerTest, WakeEnHoldsBitsZeroToTwo) {
  Make();
  Decode();
  machine.MemWrite(kWakeEn, 2, 0xFFFF);
  EXPECT_EQ(machine.MemRead(kWakeEn, 2), 0x7u);
  EXPECT_EQ(machine.MemRead(kBase + 0x1000, 4), 0x0C0000F0u) << "controller-specific reset value";
}

// ---- immediate command interface ----

TEST_F(HdAudioControllerTest, CommandIsAnsweredByTheCodecAtItsAddress) {
  Make();
  hda->AddCodec(2, 0x10EC0262, 0x00100100);
  Decode();
  ReleaseReset();
  // The top four bits address codec 2; the rest asks node 0 for parameter 0, the vendor and device
  // ID.
  Send(0x200F0000);
  EXPECT_EQ(Status() & 0x3, 0x2u) << "not busy, result valid";
  EXPECT_EQ(machine.MemRead(kResponse, 4), 0x10EC0262u);
  machine.MemWrite(kStatus, 2, 0x2);
  EXPECT_EQ(Status() & 0x3, 0u) << "result valid clears on writing 1";
  // The codec receives the whole verb, including its address bits.
  EXPECT_EQ(hda->Codec(2)->Verbs(), (std::vector<uint32_t>{0x200F0000}));
  EXPECT_EQ(hda->Commands(), (std::vector<uint32_t>{0x200F0000}));
}

TEST_F(HdAudioControllerTest, CommandToNoCodecEndsWithoutResult) {
  Make();
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  Decode();
  ReleaseReset();
  // Address 1 has no codec. The command still finishes, but without result valid, and is logged as
  // unanswered.
  Send(0x100F0000);
  EXPECT_EQ(Status() & 0x3, 0u);
  EXPECT_EQ(hda->Unanswered(), (std::vector<uint32_t>{0x100F0000}));
  EXPECT_TRUE(hda->Codec(0)->Verbs().empty());
}

TEST_F(HdAudioControllerTest, CommandIsIgnoredWhileTheLinkIsInReset) {
  Make();
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  Decode();
  // ReleaseReset is left out on purpose: the command is dropped and does not even reach the log.
  Send(0x000F0000);
  EXPECT_EQ(Status() & 0x3, 0u);
  EXPECT_TRUE(hda->Commands().empty());
}

struct BusyCase {
  const char* name;
  fwp::HdaControllerOptions options;
  // Eight entries, four reads per command: 1 means busy, 2 means done with a valid result.
  std::vector<uint32_t> statusReads;  // low two bits of ICS, for each command in turn
};

class CommandBusyTest : public HdAudioControllerTest, public ::testing::WithParamInterface<BusyCase> {};

// Two commands in a row; each status read is listed.
TEST_P(CommandBusyTest, BusyForTheConfiguredReads) {
  Make(GetParam().options);
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  Decode();
  ReleaseReset();
  std::vector<uint32_t> seen;
  for (uint32_t verb : {0x000F0000u, 0x000F0002u}) {
    while (Status() & 1) {}  // a command still in flight from before (none in these cases)
    // Send reads the status before it starts the command, so that read does not shorten the busy
    // count.
    Send(verb);
    for (int i = 0; i < 4; ++i) seen.push_back(Status() & 0x3);
  }
  EXPECT_EQ(seen, GetParam().statusReads);
}

// SecondSlow overrides command number 1, the second one: three reads show busy and the fourth
// shows the result. Command 0 keeps the default delay of 0 and is done by the first read.
INSTANTIATE_TEST_SUITE_P(
    Busy, CommandBusyTest,
    ::testing::Values(BusyCase{"Immediate", {}, {2, 2, 2, 2, 2, 2, 2, 2}},
                      BusyCase{"TwoReads", {.commandDelayReads = 2}, {1, 1, 2, 2, 1, 1, 2, 2}},
                      BusyCase{"SecondSlow", {.commandBusyReads = {{1, 3}}}, {2, 2, 2, 2, 1, 1, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdAudioControllerTest, StuckBusyNeverCompletes) {
  Make({.commandStuckBusy = true});
  hda->AddCodec(0, 0x10EC0262, 0x00100100);
  Decode();
  ReleaseReset();
  Send(0x000F0000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Status() & 0x3, 1u);
  // The first command still holds the interface, so this one is neither started nor logged.
  Send(0x000F0002);
  EXPECT_EQ(hda->Commands().size(), 1u) << "a command cannot start while one is in flight";
  // With no CRST delay configured, the link enters reset during this write, which also ends the
  // stuck command.
  machine.MemWrite(kGctl, 4, 0);
  EXPECT_EQ(Status() & 0x3, 0u) << "reset stops the command interface";
}

TEST_F(HdAudioControllerTest, UnmapsItselfWhenDestroyed) {
  {
    // Lives on the stack, so the test decides when the destructor runs; `machine` outlives it.
    fwp::HdAudioController local(machine);
    machine.Pcie().Add(0, 27, 0, &local);
    Decode();
    EXPECT_TRUE(machine.IsMmioMapped(kBase));
    // The window holds only a plain pointer here, so it must let go before `local` is destroyed at
    // the closing brace.
    machine.Pcie().Remove(0, 27, 0);
  }
  EXPECT_FALSE(machine.IsMmioMapped(kBase));
}

}  // namespace
