// The 8259A pair model: the initialisation state machine, IMR, OCW2 end of interrupt and
// rotation, OCW3 read selection, poll and special mask mode, priority, the cascade, and the
// edge/level registers, driven through the I/O ports the way software would.
#include <vector>

#include "platform/machine/pic8259/Pic8259Pair.h"
#include "platform/testing/FwTest.h"

namespace {

using fwp::Pic8259Controller;
using Step = Pic8259Controller::InitStep;

// ---- one controller's initialisation sequence ----

struct InitWrite {
  // True sends the value to WriteCommand, false to WriteData; the controller tells initialisation
  // words apart by this and by their order.
  bool command;
  uint8_t value;
};

// A sequence of writes and the state one fresh controller must be in after the last of them,
// whether or not the sequence is complete.
struct InitCase {
  const char* name;
  std::vector<InitWrite> writes;
  Step step;
  bool initialized;
  uint8_t vectorBase;
  uint8_t icw3;
  uint8_t icw4;
};

class Pic8259ControllerInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(Pic8259ControllerInit, SequenceEndsInTheExpectedState) {
  const InitCase& c = GetParam();
  Pic8259Controller pic;
  for (const InitWrite& w : c.writes) {
    if (w.command) {
      pic.WriteCommand(w.value);
    } else {
      pic.WriteData(w.value);
    }
  }
  EXPECT_EQ(pic.Step(), c.step);
  EXPECT_EQ(pic.Initialized(), c.initialized);
  EXPECT_EQ(pic.VectorBase(), c.vectorBase);
  EXPECT_EQ(pic.Icw3(), c.icw3);
  EXPECT_EQ(pic.Icw4(), c.icw4);
  // Only a finished sequence may be probed this way: in the middle of one, the data write would be
  // taken as the next initialisation word.
  if (c.step == Step::Ready) {
    pic.WriteData(0x5A);  // once ready, a data write is OCW1
    EXPECT_EQ(pic.ReadData(), 0x5A);
    EXPECT_EQ(pic.Step(), Step::Ready);
  }
}

// ICW1 is 0x10 plus bit 0 if an ICW4 follows and bit 1 for a single controller, which takes no
// ICW3. So 0x13 expects ICW2 and then ICW4, and 0x12 only ICW2. Icw3 reads 0x07 until one is
// written, and the vector base drops its low three bits: 0x6F becomes 0x68.
const InitCase kInitCases[] = {
    {"CascadedWithIcw4", {{true, 0x11}, {false, 0x08}, {false, 0x04}, {false, 0x01}}, Step::Ready, true, 0x08, 0x04,
     0x01},
    {"CascadedWithoutIcw4", {{true, 0x10}, {false, 0x70}, {false, 0x02}}, Step::Ready, true, 0x70, 0x02, 0x00},
    {"SingleWithIcw4SkipsIcw3", {{true, 0x13}, {false, 0x20}, {false, 0x03}}, Step::Ready, true, 0x20, 0x07, 0x03},
    {"SingleWithoutIcw4", {{true, 0x12}, {false, 0x28}}, Step::Ready, true, 0x28, 0x07, 0x00},
    {"VectorBaseKeepsBits7To3", {{true, 0x12}, {false, 0x6F}}, Step::Ready, true, 0x68, 0x07, 0x00},
    {"WaitingForIcw2", {{true, 0x11}}, Step::Icw2, false, 0x00, 0x07, 0x00},
    {"WaitingForIcw3", {{true, 0x11}, {false, 0x08}}, Step::Icw3, false, 0x08, 0x07, 0x00},
    {"WaitingForIcw4", {{true, 0x11}, {false, 0x08}, {false, 0x04}}, Step::Icw4, false, 0x08, 0x04, 0x00},
    {"Icw1MidSequenceRestarts",
     {{true, 0x11}, {false, 0x08}, {true, 0x11}, {false, 0x70}, {false, 0x02}, {false, 0x01}}, Step::Ready, true,
     0x70, 0x02, 0x01},
    {"Icw1WithoutIc4ClearsAnEarlierIcw4",
     {{true, 0x11}, {false, 0x08}, {false, 0x04}, {false, 0x03}, {true, 0x10}, {false, 0x08}, {false, 0x04}},
     Step::Ready, true, 0x08, 0x04, 0x00},
};

INSTANTIATE_TEST_SUITE_P(Pic8259Model, Pic8259ControllerInit, ::testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the pair on the machine's ports ----

class Pic8259PairTest : public fwp::testing::PlatformTest {
 protected:
  // The machine keeps the pair and pair_ only points to it. Attach must come before the first In
  // or Out, since those go through the machine's ports.
  void SetUp() override {
    pair_ = &machine().Own<fwp::Pic8259Pair>();
    pair_->Attach(machine());
  }

  void Out(uint16_t port, uint8_t value) { machine().IoWrite(port, 1, value); }
  uint8_t In(uint16_t port) { return static_cast<uint8_t>(machine().IoRead(port, 1)); }

  // The usual PC programming: master on 0x08, slave on 0x70 cascaded on IR2, x86 mode.
  void Initialize(uint8_t masterIcw4 = 0x01) {
    // The order is fixed, as each data write is interpreted by its position after ICW1. ICW3
    // differs in form: the master gets a bit mask (0x04 is input 2), the slave its number on the
    // cascade (2).
    Out(0x20, 0x11);
    Out(0x21, 0x08);
    Out(0x21, 0x04);
    Out(0x21, masterIcw4);
    Out(0xA0, 0x11);
    Out(0xA1, 0x70);
    Out(0xA1, 0x02);
    Out(0xA1, 0x01);
    // With both sequences complete, data writes reach the masks; zero lets every input through.
    Out(0x21, 0x00);
    Out(0xA1, 0x00);
  }

  fwp::Pic8259Pair* pair_ = nullptr;
};

TEST_F(Pic8259PairTest, OfFindsThePairAttachedToTheMachine) { EXPECT_EQ(fwp::Pic8259Pair::Of(machine()), pair_); }

TEST_F(Pic8259PairTest, Icw1ClearsTheMaskAndRearmsEdgeDetection) {
  Initialize();
  // A nonzero mask, so that reading 0x00 after ICW1 proves it was cleared.
  Out(0x21, 0xFF);
  pair_->SetIrq(4, true);  // a line already high before initialisation
  Out(0x20, 0x11);
  EXPECT_EQ(In(0x21), 0x00) << "ICW1 clears the mask";
  Out(0x21, 0x08);
  Out(0x21, 0x04);
  Out(0x21, 0x01);
  EXPECT_EQ(In(0x20), 0x00) << "no request until the line goes low and high again";
  pair_->SetIrq(4, false);
  pair_->SetIrq(4, true);
  EXPECT_EQ(In(0x20), 0x10);
}

TEST_F(Pic8259PairTest, Ocw3SelectsIrrOrIsrUntilChanged) {
  Initialize();
  pair_->PulseIrq(3);
  pair_->PulseIrq(5);
  EXPECT_EQ(In(0x20), 0x28) << "IRR after initialisation";
  // The vector is the base plus the level, 0x08 + 3. Acknowledging also moves the request from the
  // IRR to the ISR, which the reads below follow.
  EXPECT_EQ(pair_->Acknowledge(), 0x0B);
  EXPECT_EQ(In(0x20), 0x20) << "IRQ 3 left the IRR";
  Out(0x20, 0x0B);  // read ISR
  EXPECT_EQ(In(0x20), 0x08);
  EXPECT_EQ(In(0x20), 0x08) << "the selection stays";
  Out(0x20, 0x08);  // OCW3 without RR: selection unchanged
  EXPECT_EQ(In(0x20), 0x08);
  Out(0x20, 0x0A);  // read IRR
  EXPECT_EQ(In(0x20), 0x20);
}

// OCW2 commands with IRQ 1 and IRQ 3 in service (IRQ 1 nested inside IRQ 3).
struct Ocw2Case {
  const char* name;
  uint8_t ocw2;
  uint8_t isr;
  // The level that ranks last; the one after it ranks first. 7 is the order after initialisation,
  // with IRQ 0 on top.
  unsigned lowestPriority;
};

// Takes WithParamInterface rather than TestWithParam because the fixture already brings in the
// gtest Test base, which must not be inherited twice.
class Pic8259Ocw2 : public Pic8259PairTest, public ::testing::WithParamInterface<Ocw2Case> {};

TEST_P(Pic8259Ocw2, IsrAndPriorityAfterTheCommand) {
  const Ocw2Case& c = GetParam();
  Initialize();
  // IRQ 3 has to be acknowledged first: with IRQ 1 already in service, IRQ 3 would be held back
  // and the two could not nest.
  pair_->PulseIrq(3);
  ASSERT_EQ(pair_->Acknowledge(), 0x0B);
  pair_->PulseIrq(1);
  ASSERT_EQ(pair_->Acknowledge(), 0x09) << "a higher priority interrupts a lower one in service";
  ASSERT_EQ(pair_->Master().Isr(), 0x0A);
  Out(0x20, c.ocw2);
  EXPECT_EQ(pair_->Master().Isr(), c.isr);
  EXPECT_EQ(pair_->Master().LowestPriority(), c.lowestPriority);
}

// The top three bits of OCW2 choose the command and the low three give a level where the command
// uses one. 0x63 is a specific end of interrupt for level 3, taking the ISR from 0x0A to 0x02;
// 0xE3 does the same and also makes 3 the lowest priority. 0xA0 ends IRQ 1, the highest in
// service, and makes that level the lowest.
const Ocw2Case kOcw2Cases[] = {
    {"NonSpecificEoiEndsTheHighestPriority", 0x20, 0x08, 7},
    {"SpecificEoiEndsTheGivenLevel", 0x63, 0x02, 7},
    {"SpecificEoiOfALevelNotInServiceChangesNothing", 0x65, 0x0A, 7},
    {"RotateOnNonSpecificEoi", 0xA0, 0x08, 1},
    {"RotateOnSpecificEoi", 0xE3, 0x02, 3},
    {"SetPriority", 0xC5, 0x0A, 5},
    {"NoOperation", 0x40, 0x0A, 7},
    {"RotateInAutomaticEoiSetIsNotAnEoi", 0x80, 0x0A, 7},
};

INSTANTIATE_TEST_SUITE_P(Pic8259Model, Pic8259Ocw2, ::testing::ValuesIn(kOcw2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pic8259PairTest, AnInServiceLevelHoldsBackEqualAndLowerPriorities) {
  Initialize();
  pair_->PulseIrq(5);
  ASSERT_EQ(pair_->Acknowledge(), 0x0D);
  pair_->PulseIrq(6);
  EXPECT_FALSE(pair_->InterruptPending());
  // Not pending, but the edge is kept in the IRR while the first IRQ 5 is in service, and it is
  // delivered at the end of the test.
  pair_->PulseIrq(5);
  EXPECT_FALSE(pair_->InterruptPending());
  pair_->PulseIrq(4);
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x0C);
  // A non-specific end of interrupt clears only the highest level in service, so two nested
  // interrupts take two commands.
  Out(0x20, 0x20);  // ends 4
  Out(0x20, 0x20);  // ends 5
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x0D) << "the second IRQ 5 edge was latched";
}

TEST_F(Pic8259PairTest, MaskedRequestsWaitInTheIrr) {
  Initialize();
  // Masks IRQ 3 alone. The mask blocks delivery, not latching, so unmasking below releases the
  // request without a new edge.
  Out(0x21, 0x08);
  EXPECT_EQ(In(0x21), 0x08);
  pair_->PulseIrq(3);
  EXPECT_FALSE(pair_->InterruptPending());
  EXPECT_EQ(In(0x20), 0x08);
  Out(0x21, 0x00);
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x0B);
}

TEST_F(Pic8259PairTest, SlaveInterruptsArriveThroughTheCascadeWithTheSlaveVector) {
  Initialize();
  pair_->PulseIrq(12);
  ASSERT_TRUE(pair_->InterruptPending());
  // IRQ 12 is input 4 of the slave, so the vector is 0x70 + 4. One acknowledge marks both chips:
  // input 2 on the master (0x04) and input 4 on the slave (0x10).
  EXPECT_EQ(pair_->Acknowledge(), 0x74);
  EXPECT_EQ(pair_->Master().Isr(), 0x04);
  EXPECT_EQ(pair_->Slave().Isr(), 0x10);
  // A second slave request waits until both controllers have ended the first.
  pair_->PulseIrq(9);
  // IRQ 9 outranks IRQ 12 on the slave, but the master sees both on input 2, and an equal level
  // does not interrupt itself.
  EXPECT_FALSE(pair_->InterruptPending());
  Out(0xA0, 0x20);
  EXPECT_FALSE(pair_->InterruptPending()) << "the master's cascade input is still in service";
  Out(0x20, 0x20);
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x71);
}

TEST_F(Pic8259PairTest, MaskingTheCascadeInputHoldsBackEverySlaveIrq) {
  Initialize();
  Out(0x21, 0x04);
  pair_->PulseIrq(14);
  EXPECT_FALSE(pair_->InterruptPending());
  // The slave has latched IRQ 14 as its input 6; only the master's mask stops it.
  EXPECT_EQ(In(0xA0), 0x40);
  Out(0x21, 0x00);
  EXPECT_EQ(pair_->Acknowledge(), 0x76);
}

TEST_F(Pic8259PairTest, IrqTwoCannotBeDrivenFromOutside) {
  Initialize();
  // Input 2 of the master belongs to the slave's output, so driving it as a line leaves no request
  // in the IRR.
  pair_->SetIrq(2, true);
  EXPECT_FALSE(pair_->InterruptPending());
  EXPECT_EQ(In(0x20), 0x00);
}

TEST_F(Pic8259PairTest, EdgeLevelRegistersKeepOnlyTheirWritableBits) {
  Out(0x4D0, 0xFF);
  Out(0x4D1, 0xFF);
  // 0x4D0 holds IRQ 0 to 7 and 0x4D1 IRQ 8 to 15, one bit each; a set bit means level triggered.
  EXPECT_EQ(In(0x4D0), 0xF8) << "IRQ 0, 1 and 2 are always edge triggered";
  EXPECT_EQ(In(0x4D1), 0xDE) << "IRQ 8 and 13 are always edge triggered";
  // The low byte, 0x20, goes to 0x4D0 and selects IRQ 5; the high byte, 0x0E, goes to 0x4D1 and
  // selects IRQ 9 to 11.
  machine().IoWrite(0x4D0, 2, 0x0E20);  // one 16-bit write reaches both
  EXPECT_EQ(pair_->EdgeLevel(), 0x0E20);
  EXPECT_EQ(machine().IoRead(0x4D0, 2), 0x0E20u);
}

TEST_F(Pic8259PairTest, ALevelTriggeredIrqRequestsWhileItsLineIsHigh) {
  Initialize();
  Out(0x4D1, 0x04);  // IRQ 10 level triggered
  pair_->SetIrq(10, true);
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x72);
  Out(0xA0, 0x20);
  Out(0x20, 0x20);
  ASSERT_TRUE(pair_->InterruptPending()) << "still high: requests again after the end of interrupt";
  EXPECT_EQ(pair_->Acknowledge(), 0x72);
  // The line must drop before the end of interrupt; a line still high would request again, as just
  // shown.
  pair_->SetIrq(10, false);  // the device is serviced before the end of interrupt
  Out(0xA0, 0x20);
  Out(0x20, 0x20);
  EXPECT_FALSE(pair_->InterruptPending());
  EXPECT_EQ(In(0xA0), 0x00) << "the request left the IRR with the line";

  // The same pulse on an edge-triggered input stays latched after the line drops.
  Out(0x4D1, 0x00);
  pair_->PulseIrq(10);
  EXPECT_EQ(In(0xA0), 0x04);
  EXPECT_TRUE(pair_->InterruptPending());
}

TEST_F(Pic8259PairTest, Icw1LevelModeMakesEveryInputLevelTriggered) {
  // 0x19 is the usual 0x11 with bit 3 added. The edge/level registers are not written here, so the
  // mode alone makes the request follow the line.
  Out(0x20, 0x19);  // ICW1 with LTIM
  Out(0x21, 0x08);
  Out(0x21, 0x04);
  Out(0x21, 0x01);
  Out(0x21, 0x00);
  pair_->SetIrq(6, true);
  EXPECT_EQ(In(0x20), 0x40);
  pair_->SetIrq(6, false);
  EXPECT_EQ(In(0x20), 0x00);
}

TEST_F(Pic8259PairTest, PollReadsAcknowledgeTheHighestRequest) {
  Initialize();
  pair_->PulseIrq(6);
  pair_->PulseIrq(3);
  // The next read of the port acts as an acknowledge and returns bit 7 for a request plus its
  // level: 0x83 is level 3. The poll covers one read only, so it is issued again before each later
  // one.
  Out(0x20, 0x0C);  // poll
  EXPECT_EQ(In(0x20), 0x83);
  EXPECT_EQ(pair_->Master().Isr(), 0x08);
  EXPECT_EQ(In(0x20), 0x40) << "an ordinary read afterwards: the IRR";
  Out(0x20, 0x20);
  Out(0x20, 0x0C);
  EXPECT_EQ(In(0x20), 0x86);
  Out(0x20, 0x20);
  Out(0x20, 0x0C);
  EXPECT_EQ(In(0x20), 0x00) << "nothing pending";
}

TEST_F(Pic8259PairTest, AnAcknowledgeWithNothingPendingIsSpuriousIrq7) {
  Initialize();
  // The vector is that of level 7, 0x08 + 7, but no ISR bit is set, so there is nothing to end.
  EXPECT_EQ(pair_->Acknowledge(), 0x0F);
  EXPECT_EQ(pair_->Master().Isr(), 0x00);
}

TEST_F(Pic8259PairTest, AutomaticEndOfInterruptLeavesNothingInService) {
  // Bit 1 of ICW4 turns on automatic end of interrupt, here for the master only: the acknowledge
  // itself clears the ISR bit.
  Initialize(0x03);
  pair_->PulseIrq(1);
  EXPECT_EQ(pair_->Acknowledge(), 0x09);
  EXPECT_EQ(pair_->Master().Isr(), 0x00);
}

TEST_F(Pic8259PairTest, SpecialMaskModeLetsLowerPrioritiesInWhileTheMaskedLevelIsInService) {
  Initialize();
  pair_->PulseIrq(3);
  ASSERT_EQ(pair_->Acknowledge(), 0x0B);
  pair_->PulseIrq(5);
  EXPECT_FALSE(pair_->InterruptPending());
  // The mask and the mode are both needed. A masked level that is in service still blocks lower
  // ones until special mask mode is on; then IRQ 5 gets through although IRQ 3 has not been ended.
  Out(0x21, 0x08);  // mask the level in service
  Out(0x20, 0x68);  // set special mask mode
  EXPECT_TRUE(pair_->Master().SpecialMaskMode());
  ASSERT_TRUE(pair_->InterruptPending());
  EXPECT_EQ(pair_->Acknowledge(), 0x0D);
  Out(0x20, 0x48);  // reset special mask mode
  EXPECT_FALSE(pair_->Master().SpecialMaskMode());
}

}  // namespace
