// Pic8259 on the machine's 8259A pair, through CpuIoRuntime: the exact port sequences of the
// start and of every operation (against the machine's trace), the state the pair is left in as
// the hardware reads it back, the two mode sets, vectors and the PCI interrupt line.
#include <functional>
#include <vector>

#include "platform/machine/pic8259/Pic8259Pair.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/testing/FwTest.h"
#include "protocols/CpuIo.h"
#include "protocols/Legacy8259.h"
#include "protocols/PciIo.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;

// Builders for one expected trace entry: a read or write of width 1. The width is part of the
// comparison, so a word access to 0x4D0 would not pass for two byte accesses.
Access R(uint16_t port, uint32_t value) { return {Space::Io, Dir::Read, port, 1, value}; }
Access W(uint16_t port, uint32_t value) { return {Space::Io, Dir::Write, port, 1, value}; }

// Fixture with the 8259 pair attached to the machine but no image run yet. Each test decides what
// happens before the driver starts: a power-on mask, a missing CPU I/O, an injected failure. Tests
// that only need a running driver call Start.
class Pic8259Test : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    pair_ = &machine().Own<fwp::Pic8259Pair>();
    pair_->Attach(machine());
  }

  void RunCpuIo() { ASSERT_EQ(images().Run("CpuIoRuntime").status, EFI_SUCCESS); }

  // CPU I/O, then the driver; the protocol is located and the trace cleared.
  void Start() {
    RunCpuIo();
    ASSERT_EQ(images().Run("Pic8259").status, EFI_SUCCESS);
    pic_ = Locate<EFI_LEGACY_8259_PROTOCOL>(EFI_LEGACY_8259_PROTOCOL_GUID);
    ASSERT_NE(pic_, nullptr);
    // Drops the port accesses of the driver's entry, so that a test sees only what its own calls
    // cause.
    machine().ClearTrace();
  }

  // The range spans the whole I/O space, so a stray access to a port outside the pair also breaks
  // an exact comparison or an expected empty list.
  std::vector<Access> Ports() const { return const_cast<Pic8259Test*>(this)->machine().TraceOf(Space::Io, 0, 0xFFFF); }

  fwp::Pic8259Pair* pair_ = nullptr;
  EFI_LEGACY_8259_PROTOCOL* pic_ = nullptr;
};

// ---- the start ----

TEST_F(Pic8259Test, StartSequenceInitialisesSlaveThenMasterKeepingTheirMasksThenMasksAll) {
  // The two halves differ from each other and from 0xFF, so swapped controllers, or a mask not put
  // back after ICW4, would show in the sequence.
  pair_->SetPowerOnMask(0x8FB8);  // what an earlier phase left: slave 0x8F, master 0xB8
  RunCpuIo();
  // Leaves out any port access CPU I/O made while it started.
  machine().ClearTrace();
  ASSERT_EQ(images().Run("Pic8259").status, EFI_SUCCESS);
  // Both saved bases start at 0xFF, which differs from 0x70 and 0x68, so both controllers go
  // through the full sequence: mask read, ICW1, base, ICW3, ICW4, mask back. The two
  // end-of-interrupt commands follow, and only then does the entry point write the protected set,
  // which replaces the restored 0x8F and 0xB8 with 0xFF.
  EXPECT_EQ(Ports(), (std::vector<Access>{
                         R(0xA1, 0x8F), W(0xA0, 0x11), W(0xA1, 0x70), W(0xA1, 0x02), W(0xA1, 0x01), W(0xA1, 0x8F),
                         R(0x21, 0xB8), W(0x20, 0x11), W(0x21, 0x68), W(0x21, 0x04), W(0x21, 0x01), W(0x21, 0xB8),
                         W(0xA0, 0x20), W(0x20, 0x20),
                         W(0x21, 0xFF), W(0xA1, 0xFF), W(0x4D0, 0x00), W(0x4D1, 0x00),
                     }));
}

TEST_F(Pic8259Test, AfterStartThePairReadsBackAsProgrammed) {
  // Any value other than 0xFFFF serves here: the 0xFF read back below must then come from the
  // driver's last write and not from power-on.
  pair_->SetPowerOnMask(0x1234);
  Start();
  const fwp::Pic8259Controller& master = pair_->Master();
  const fwp::Pic8259Controller& slave = pair_->Slave();
  EXPECT_TRUE(master.Initialized());
  EXPECT_TRUE(slave.Initialized());
  // Ready means the controller has taken all the words ICW1 announced. With one missing, the mask
  // write after it would be taken as an initialisation word instead of OCW1.
  EXPECT_EQ(master.Step(), fwp::Pic8259Controller::InitStep::Ready);
  EXPECT_EQ(slave.Step(), fwp::Pic8259Controller::InitStep::Ready);
  EXPECT_EQ(master.VectorBase(), 0x68);
  EXPECT_EQ(slave.VectorBase(), 0x70);
  EXPECT_EQ(master.Icw3(), 0x04) << "slave on IR2";
  EXPECT_EQ(slave.Icw3(), 0x02) << "cascade identity 2";
  EXPECT_EQ(master.Icw4(), 0x01);
  EXPECT_EQ(slave.Icw4(), 0x01);

  // As software would read it: every IRQ masked and edge triggered, nothing pending.
  EXPECT_EQ(machine().IoRead(0x21, 1), 0xFFu);
  EXPECT_EQ(machine().IoRead(0xA1, 1), 0xFFu);
  EXPECT_EQ(machine().IoRead(0x4D0, 1), 0x00u);
  EXPECT_EQ(machine().IoRead(0x4D1, 1), 0x00u);
  // After ICW1 a read of the command port returns the request register, so no OCW3 is needed
  // first.
  EXPECT_EQ(machine().IoRead(0x20, 1), 0x00u) << "IRR";
  for (unsigned irq = 0; irq < 16; ++irq) {
    EXPECT_NE(pair_->Mask() & (1u << irq), 0u) << "IRQ " << irq << " masked";
    EXPECT_EQ(pair_->EdgeLevel() & (1u << irq), 0u) << "IRQ " << irq << " edge triggered";
  }
  // A device raising a line is held off by the mask.
  pair_->SetIrq(1, true);
  EXPECT_FALSE(pair_->InterruptPending());
}

TEST_F(Pic8259Test, EnabledIrqsArriveOnTheProgrammedVectorsAndEndOfInterruptRetiresThem) {
  Start();
  ASSERT_EQ(pic_->EnableIrq(pic_, Efi8259Irq1, FALSE), EFI_SUCCESS);
  pair_->PulseIrq(1);
  ASSERT_TRUE(pair_->InterruptPending());
  // Base 0x68 plus input 1. Acknowledging also moves the request into the in-service register,
  // where input 1 is bit 1, hence 0x02 below.
  EXPECT_EQ(pair_->Acknowledge(), 0x69);
  EXPECT_EQ(pair_->Master().Isr(), 0x02);
  EXPECT_EQ(pic_->EndOfInterrupt(pic_, Efi8259Irq1), EFI_SUCCESS);
  // The command names no IRQ: it retires the in-service bit of highest priority, here the only one
  // set.
  EXPECT_EQ(pair_->Master().Isr(), 0x00);

  // IRQ 10 reaches the processor only through the cascade input, which must be unmasked too.
  ASSERT_EQ(pic_->EnableIrq(pic_, Efi8259Irq10, TRUE), EFI_SUCCESS);
  pair_->SetIrq(10, true);
  EXPECT_FALSE(pair_->InterruptPending()) << "IRQ 2 still masked";
  ASSERT_EQ(pic_->EnableIrq(pic_, Efi8259Irq2, FALSE), EFI_SUCCESS);
  ASSERT_TRUE(pair_->InterruptPending());
  // IRQ 10 is input 2 of the slave, so the vector is 0x70 + 2. The slave supplies it; the master
  // only contributes the cascade.
  EXPECT_EQ(pair_->Acknowledge(), 0x72);
  // Both registers show 0x04 for different reasons: the master has its cascade input 2 in service,
  // the slave its own input 2, which is IRQ 10. Both bits have to be retired, which is why
  // EndOfInterrupt writes to both controllers for IRQ 8-15.
  EXPECT_EQ(pair_->Master().Isr(), 0x04);
  EXPECT_EQ(pair_->Slave().Isr(), 0x04);
  // The level must fall before the end of interrupt: a line still high would request again as soon
  // as the in-service bit clears, and the final check would find an interrupt pending.
  pair_->SetIrq(10, false);  // the device is serviced and drops its level
  EXPECT_EQ(pic_->EndOfInterrupt(pic_, Efi8259Irq10), EFI_SUCCESS);
  EXPECT_EQ(pair_->Master().Isr(), 0x00);
  EXPECT_EQ(pair_->Slave().Isr(), 0x00);
  EXPECT_FALSE(pair_->InterruptPending());
}

// ---- entry failures ----

TEST_F(Pic8259Test, WithoutCpuIoNothingIsInstalledAndNoPortTouched) {
  // CpuIoRuntime has not been run, so LocateProtocol fails and the driver hands its status on.
  EXPECT_EQ(images().Run("Pic8259").status, EFI_NOT_FOUND);
  EXPECT_TRUE(platform().Protocols().HandlesWith(EFI_LEGACY_8259_PROTOCOL_GUID).empty());
  EXPECT_TRUE(Ports().empty());
}

TEST_F(Pic8259Test, ACpuIoTagWithoutAnInterfaceIsNotUsed) {
  EFI_HANDLE tag = nullptr;
  // Here LocateProtocol succeeds but delivers a null interface. The result is the same
  // EFI_NOT_FOUND as without CPU I/O, yet it comes from the driver's own null check, which keeps
  // the first port access from going through a null pointer.
  ASSERT_EQ(bs()->InstallProtocolInterface(&tag, &EFI_CPU_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(images().Run("Pic8259").status, EFI_NOT_FOUND);
  EXPECT_TRUE(platform().Protocols().HandlesWith(EFI_LEGACY_8259_PROTOCOL_GUID).empty());
  EXPECT_TRUE(Ports().empty());
}

TEST_F(Pic8259Test, AFailedInstallationIsReturnedBeforeAnyPortAccess) {
  RunCpuIo();
  machine().ClearTrace();
  // Armed only after CPU I/O has run, so that the failure meets this driver's installation and not
  // an earlier one.
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(images().Run("Pic8259").status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Ports().empty());
  EXPECT_FALSE(pair_->Master().Initialized());
}

// ---- port sequences of the operations, after the start ----

using Pic = EFI_LEGACY_8259_PROTOCOL;

// One row of the table below: optional preparation, one call, its status and the complete list of
// port accesses it may make. An empty list demands that no port is touched.
struct SequenceCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(Pic*)> before;  // run after the start, before the trace is cleared
  std::function<EFI_STATUS(Pic*)> action;
  EFI_STATUS expected;
  std::vector<Access> ports;
};

class Pic8259Sequence : public Pic8259Test, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Pic8259Sequence, ExactPortAccesses) {
  const SequenceCase& c = GetParam();
  Start();
  // Rows without preparation hold an empty std::function, and calling that would throw.
  if (c.before) c.before(pic_);
  // Start has cleared the trace already; this second clearing removes what the preparation wrote.
  machine().ClearTrace();
  EXPECT_EQ(c.action(pic_), c.expected);
  EXPECT_EQ(Ports(), c.ports);
}

// Scratch words for the rows' lambdas. A row that passes them as input sets them first, so no row
// depends on what another left behind.
UINT16 gMask;
UINT16 gEdgeLevel;

// Each row starts from the state after entry: bases 0x68 and 0x70, protected mode, mask 0xFFFF,
// all edge triggered. The expected bytes follow from there. Enabling IRQ 12 clears bit 12, giving
// 0xEFFF, so reprogramming the slave reads and restores 0xEF. Enabling IRQ 10 as level triggered
// gives mask 0xFBFF and edge/level 0x0400, so 0xFB goes to 0xA1 and 0x04 to 0x4D1.
const SequenceCase kSequenceCases[] = {
    {"SetVectorBaseUnchangedOnlyEndsInterrupts", nullptr, [](Pic* p) { return p->SetVectorBase(p, 0x68, 0x70); },
     EFI_SUCCESS, {W(0xA0, 0x20), W(0x20, 0x20)}},
    {"SetVectorBaseNewMasterReprogramsMasterOnly", nullptr,
     [](Pic* p) { return p->SetVectorBase(p, 0x08, 0x70); }, EFI_SUCCESS,
     {R(0x21, 0xFF), W(0x20, 0x11), W(0x21, 0x08), W(0x21, 0x04), W(0x21, 0x01), W(0x21, 0xFF), W(0xA0, 0x20),
      W(0x20, 0x20)}},
    {"SetVectorBaseNewSlaveReprogramsSlaveOnly", [](Pic* p) { p->EnableIrq(p, Efi8259Irq12, FALSE); },
     [](Pic* p) { return p->SetVectorBase(p, 0x68, 0x78); }, EFI_SUCCESS,
     {R(0xA1, 0xEF), W(0xA0, 0x11), W(0xA1, 0x78), W(0xA1, 0x02), W(0xA1, 0x01), W(0xA1, 0xEF), W(0xA0, 0x20),
      W(0x20, 0x20)}},
    {"SetModeIntoCurrentModeWritesNothing", nullptr,
     [](Pic* p) {
       // Both words differ from what the hardware holds, so a write would show. The driver returns
       // before it looks at them.
       gMask = 0x1234;
       gEdgeLevel = 0x0800;
       return p->SetMode(p, Efi8259ProtectedMode, &gMask, &gEdgeLevel);
     },
     EFI_SUCCESS, {}},
    {"SetModeLegacySavesHardwareAndLoadsLegacySet",
     [](Pic* p) {
       // SetMask copies the words, so these locals may go out of scope before the switch. The
       // switch then splits them: 0x8FB8 into 0xB8 and 0x8F, 0x0E20 into 0x20 and 0x0E. The four
       // reads before that save the protected set, and must come first because the writes
       // overwrite it.
       UINT16 mask = 0x8FB8, edgeLevel = 0x0E20;
       p->SetMask(p, &mask, &edgeLevel, nullptr, nullptr);
     },
     [](Pic* p) { return p->SetMode(p, Efi8259LegacyMode, nullptr, nullptr); }, EFI_SUCCESS,
     {R(0xA1, 0xFF), R(0x21, 0xFF), R(0x4D1, 0x00), R(0x4D0, 0x00), W(0x21, 0xB8), W(0xA1, 0x8F), W(0x4D0, 0x20),
      W(0x4D1, 0x0E)}},
    {"SetModeLegacyTakesTheGivenMaskAndEdgeLevel", nullptr,
     [](Pic* p) {
       // Opens only IRQ 2 and makes IRQ 11 level triggered. No SetMask came before, so the bytes
       // 0xFB and 0x08 can only come from these arguments.
       gMask = 0xFFFB;
       gEdgeLevel = 0x0800;
       return p->SetMode(p, Efi8259LegacyMode, &gMask, &gEdgeLevel);
     },
     EFI_SUCCESS,
     {R(0xA1, 0xFF), R(0x21, 0xFF), R(0x4D1, 0x00), R(0x4D0, 0x00), W(0x21, 0xFB), W(0xA1, 0xFF), W(0x4D0, 0x00),
      W(0x4D1, 0x08)}},
    {"SetModeProtectedSavesHardwareAndLoadsProtectedSet",
     [](Pic* p) { p->SetMode(p, Efi8259LegacyMode, nullptr, nullptr); },
     [](Pic* p) { return p->SetMode(p, Efi8259ProtectedMode, nullptr, nullptr); }, EFI_SUCCESS,
     {R(0xA1, 0xFF), R(0x21, 0xFF), R(0x4D1, 0x00), R(0x4D0, 0x00), W(0x21, 0xFF), W(0xA1, 0xFF), W(0x4D0, 0x00),
      W(0x4D1, 0x00)}},
    {"SetModeTwoIsInvalid", nullptr, [](Pic* p) { return p->SetMode(p, Efi8259MaxMode, nullptr, nullptr); },
     EFI_INVALID_PARAMETER, {}},
    {"SetModeAllOnesIsInvalid", nullptr,
     [](Pic* p) { return p->SetMode(p, static_cast<EFI_8259_MODE>(0xFFFFFFFFu), nullptr, nullptr); },
     EFI_INVALID_PARAMETER, {}},
    {"EnableIrq10LevelTriggered", nullptr, [](Pic* p) { return p->EnableIrq(p, Efi8259Irq10, TRUE); }, EFI_SUCCESS,
     {W(0x21, 0xFF), W(0xA1, 0xFB), W(0x4D0, 0x00), W(0x4D1, 0x04)}},
    {"DisableIrq10ReturnsItToMaskedAndEdge", [](Pic* p) { p->EnableIrq(p, Efi8259Irq10, TRUE); },
     [](Pic* p) { return p->DisableIrq(p, Efi8259Irq10); }, EFI_SUCCESS,
     {W(0x21, 0xFF), W(0xA1, 0xFF), W(0x4D0, 0x00), W(0x4D1, 0x00)}},
    {"EnableIrqEdgeClearsAnEarlierLevelSetting", [](Pic* p) { p->EnableIrq(p, Efi8259Irq5, TRUE); },
     [](Pic* p) { return p->EnableIrq(p, Efi8259Irq5, FALSE); }, EFI_SUCCESS,
     {W(0x21, 0xDF), W(0xA1, 0xFF), W(0x4D0, 0x00), W(0x4D1, 0x00)}},
    {"EnableIrqInLegacyModeWritesTheProtectedSet",
     [](Pic* p) {
       // Legacy mode is entered with every IRQ open. The protected set saved at that switch is
       // 0xFFFF, and enabling IRQ 1 makes it 0xFFFD. The expected 0xFD and 0xFF therefore show
       // that the open legacy mask plays no part in what EnableIrq writes, even while legacy mode
       // is current.
       UINT16 open = 0x0000;
       p->SetMode(p, Efi8259LegacyMode, &open, nullptr);
     },
     [](Pic* p) { return p->EnableIrq(p, Efi8259Irq1, FALSE); }, EFI_SUCCESS,
     {W(0x21, 0xFD), W(0xA1, 0xFF), W(0x4D0, 0x00), W(0x4D1, 0x00)}},
    {"EndOfInterruptMasterIrq", nullptr, [](Pic* p) { return p->EndOfInterrupt(p, Efi8259Irq3); }, EFI_SUCCESS,
     {W(0x20, 0x20)}},
    {"EndOfInterruptSlaveIrqEndsBoth", nullptr, [](Pic* p) { return p->EndOfInterrupt(p, Efi8259Irq12); },
     EFI_SUCCESS, {W(0xA0, 0x20), W(0x20, 0x20)}},
    {"EndOfInterruptIrq8IsSlave", nullptr, [](Pic* p) { return p->EndOfInterrupt(p, Efi8259Irq8); }, EFI_SUCCESS,
     {W(0xA0, 0x20), W(0x20, 0x20)}},
    {"EndOfInterruptIrq16IsInvalid", nullptr, [](Pic* p) { return p->EndOfInterrupt(p, Efi8259IrqMax); },
     EFI_INVALID_PARAMETER, {}},
    {"EnableIrq16IsInvalid", nullptr, [](Pic* p) { return p->EnableIrq(p, Efi8259IrqMax, TRUE); },
     EFI_INVALID_PARAMETER, {}},
    {"DisableIrqAllOnesIsInvalid", nullptr,
     [](Pic* p) { return p->DisableIrq(p, static_cast<EFI_8259_IRQ>(0xFFFFFFFFu)); }, EFI_INVALID_PARAMETER, {}},
    {"GetVectorTouchesNoPort", nullptr,
     [](Pic* p) {
       UINT8 v;
       return p->GetVector(p, Efi8259Irq9, &v);
     },
     EFI_SUCCESS, {}},
    {"SetAndGetMaskTouchNoPort", nullptr,
     [](Pic* p) {
       // The same word goes into all four saved settings and stays in the driver's memory. The two
       // null outputs are skipped by GetMask.
       UINT16 value = 0x0001;
       p->SetMask(p, &value, &value, &value, &value);
       return p->GetMask(p, &gMask, &gEdgeLevel, nullptr, nullptr);
     },
     EFI_SUCCESS, {}},
};

// The generator puts each row's name in place of the index that googletest would otherwise use.
INSTANTIATE_TEST_SUITE_P(Pic8259, Pic8259Sequence, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- state that does not show in a single sequence ----

TEST_F(Pic8259Test, GetVectorAddsTheIrqToItsControllersBaseIn8Bits) {
  Start();
  struct {
    EFI_8259_IRQ irq;
    // Both ends of each controller's range. IRQ 8 is where the slave's base takes over: 0x70 + 8 -
    // 8 = 0x70, not 0x68 + 8 by way of the master, although the two happen to agree with these
    // bases.
    UINT8 vector;
  } const cases[] = {{Efi8259Irq0, 0x68}, {Efi8259Irq7, 0x6F}, {Efi8259Irq8, 0x70}, {Efi8259Irq9, 0x71},
                     {Efi8259Irq15, 0x77}};
  for (auto& c : cases) {
    UINT8 vector = 0;
    EXPECT_EQ(pic_->GetVector(pic_, c.irq, &vector), EFI_SUCCESS);
    EXPECT_EQ(vector, c.vector) << "IRQ " << c.irq;
  }
  // A preset value shows that a rejected IRQ leaves the output alone.
  UINT8 untouched = 0x5A;
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259IrqMax, &untouched), EFI_INVALID_PARAMETER);
  EXPECT_EQ(untouched, 0x5A);

  // The slave's base is deliberately not a multiple of 8. For IRQ 15 the sum is 0xFC + 15 - 8 =
  // 0x103, which the cast to UINT8 cuts to 0x03. GetVector works from the base as it was passed
  // in, not from the one the controller holds.
  ASSERT_EQ(pic_->SetVectorBase(pic_, 0xF8, 0xFC), EFI_SUCCESS);
  UINT8 vector = 0;
  EXPECT_EQ(pic_->GetVector(pic_, Efi8259Irq15, &vector), EFI_SUCCESS);
  EXPECT_EQ(vector, 0x03) << "0xFC + 7 wraps";
  EXPECT_EQ(pair_->Slave().VectorBase(), 0xF8) << "the controller itself keeps only bits 7-3 of the base";
}

TEST_F(Pic8259Test, SetMaskReachesTheHardwareOnlyAtTheNextWriteOfItsSet) {
  Start();
  // Four different words, so that mixing up two of the parameters in SetMask or GetMask would
  // show.
  UINT16 legacyMask = 0xFFF0, legacyEdge = 0x0200, protectedMask = 0xFEFA, protectedEdge = 0x0020;
  ASSERT_EQ(pic_->SetMask(pic_, &legacyMask, &legacyEdge, &protectedMask, &protectedEdge), EFI_SUCCESS);
  UINT16 out[4] = {};
  ASSERT_EQ(pic_->GetMask(pic_, &out[0], &out[1], &out[2], &out[3]), EFI_SUCCESS);
  EXPECT_EQ(out[0], 0xFFF0);
  EXPECT_EQ(out[1], 0x0200);
  EXPECT_EQ(out[2], 0xFEFA);
  EXPECT_EQ(out[3], 0x0020);
  // SetMask has stored the protected set although protected mode is current; the pair still holds
  // what the start wrote.
  EXPECT_EQ(pair_->Mask(), 0xFFFF) << "the hardware keeps the old values";
  EXPECT_EQ(pair_->EdgeLevel(), 0x0000);

  // Only the given words change.
  UINT16 onlyProtectedEdge = 0x0000;
  ASSERT_EQ(pic_->SetMask(pic_, nullptr, nullptr, nullptr, &onlyProtectedEdge), EFI_SUCCESS);
  ASSERT_EQ(pic_->GetMask(pic_, &out[0], &out[1], &out[2], &out[3]), EFI_SUCCESS);
  EXPECT_EQ(out[0], 0xFFF0);
  EXPECT_EQ(out[2], 0xFEFA);
  EXPECT_EQ(out[3], 0x0000);

  // The protected set goes out with the next DisableIrq.
  ASSERT_EQ(pic_->DisableIrq(pic_, Efi8259Irq3), EFI_SUCCESS);
  // Bit 3 is already set in 0xFEFA, so DisableIrq does not alter the mask itself. The new hardware
  // value shows that it writes the whole saved set, not just the bit of its IRQ.
  EXPECT_EQ(pair_->Mask(), 0xFEFA | 0x0008);
}

TEST_F(Pic8259Test, ModeSwitchesCarryEachSetThroughTheHardwareAndUnmaskIrq0ForLegacy) {
  Start();
  // The driver's saved mask is now 0xFFFD. The direct port write that follows makes the hardware
  // hold 0xFFF0, so the two disagree when the mode is switched.
  ASSERT_EQ(pic_->EnableIrq(pic_, Efi8259Irq1, FALSE), EFI_SUCCESS);
  // Protected-mode code changes the master's mask behind the driver's back.
  machine().IoWrite(0x21, 1, 0xF0);

  UINT16 legacyMask = 0xFFFF;  // legacy mode entered with IRQ 0 masked
  UINT16 legacyEdge = 0x0C01;  // IRQ 0 cannot be level triggered; IRQ 10 and 11 can
  ASSERT_EQ(pic_->SetMode(pic_, Efi8259LegacyMode, &legacyMask, &legacyEdge), EFI_SUCCESS);
  EXPECT_EQ(pair_->Mask(), 0xFFFF);
  // The pair drops bit 0 of the 0x0C01 written to it, while the driver's saved legacy word still
  // has the bit until the next switch reads the hardware.
  EXPECT_EQ(pair_->EdgeLevel(), 0x0C00);
  UINT16 savedProtectedMask = 0;
  ASSERT_EQ(pic_->GetMask(pic_, nullptr, nullptr, &savedProtectedMask, nullptr), EFI_SUCCESS);
  EXPECT_EQ(savedProtectedMask, 0xFFF0) << "the protected set is taken from the hardware";

  // With both arguments null the saved words are used, so the 0xFFF0 picked up from the hardware
  // goes back out.
  ASSERT_EQ(pic_->SetMode(pic_, Efi8259ProtectedMode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pair_->Mask(), 0xFFF0);
  EXPECT_EQ(pair_->EdgeLevel(), 0x0000);
  UINT16 savedLegacy[2] = {};
  ASSERT_EQ(pic_->GetMask(pic_, &savedLegacy[0], &savedLegacy[1], nullptr, nullptr), EFI_SUCCESS);
  // Leaving legacy mode reads 0xFFFF from the hardware and then clears bit 0 in the saved copy
  // only; the pair itself receives the protected set.
  EXPECT_EQ(savedLegacy[0], 0xFFFE) << "IRQ 0 unmasked for the next legacy entry";
  EXPECT_EQ(savedLegacy[1], 0x0C00) << "as the hardware held it";

  // Narrows the command-port checks below to the last switch. ICW1 would appear there as a write
  // to 0x20 or 0xA0.
  machine().ClearTrace();
  // No arguments again, so this entry shows the adjusted copy in use: 0xFFFE opens IRQ 0 although
  // legacy mode was first entered with it masked.
  ASSERT_EQ(pic_->SetMode(pic_, Efi8259LegacyMode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pair_->Mask(), 0xFFFE);
  EXPECT_EQ(pair_->EdgeLevel(), 0x0C00);
  // Mode switches never reinitialise the controllers.
  EXPECT_TRUE(machine().Writes(Space::Io, 0x20, 0x20).empty());
  EXPECT_TRUE(machine().Writes(Space::Io, 0xA0, 0xA0).empty());
  EXPECT_EQ(pair_->Master().VectorBase(), 0x68);
  EXPECT_EQ(pair_->Slave().VectorBase(), 0x70);
}

// ---- the interrupt line of a PCI function ----

class Pic8259InterruptLineTest : public Pic8259Test {
 protected:
  void SetUp() override {
    Pic8259Test::SetUp();
    lan_ = &machine().Pcie().Own<fwp::PciFunction>(0, 25, 0, 0x8086, 0x10BD, 0x02, 0x020000);
    // The line at 0x3C and the pin at 0x3D lie side by side and get different values, so picking
    // the neighbouring byte would return 0x01 instead of 0x0B.
    lan_->Poke(fwp::PciFunction::kInterruptLine, 1, 0x0B);
    lan_->Poke(fwp::PciFunction::kInterruptPin, 1, 0x01);
    device_ = pci_.Add(0, 25, 0);
    ASSERT_NE(device_, nullptr);
    // Comes last because it clears the trace: configuration reads made while the device was added
    // must not count among the sixteen expected later. If anything in SetUp fails fatally,
    // googletest skips the test body, so the bodies use pic_ and device_ without checking them.
    Start();
  }

  fwp::PciFunction* lan_ = nullptr;
  // Constructed after the base class and before SetUp, so platform() can already be called here.
  fwp::PciIoProvider pci_{platform()};
  fwp::PciIoDevice* device_ = nullptr;
};

TEST_F(Pic8259InterruptLineTest, ReadsTheHeaderAsSixteenDwordsAndReturnsOffset3C) {
  UINT8 line = 0;
  EXPECT_EQ(pic_->GetInterruptLine(pic_, device_->Handle(), &line), EFI_SUCCESS);
  EXPECT_EQ(line, 0x0B);
  // The memory-mapped configuration space of the function: device 25 shifted left by 15 is
  // 0xC8000, and each function has 4 KB.
  std::vector<Access> reads = machine().TraceOf(Space::Memory, 0xE00C8000, 0xE00C8FFF);
  ASSERT_EQ(reads.size(), 16u);
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].dir, Dir::Read);
    EXPECT_EQ(reads[i].width, 4u);
    // Ascending dwords without gaps; the last, at i = 15, is offset 0x3C and holds the interrupt
    // line in its lowest byte.
    EXPECT_EQ(reads[i].address, 0xE00C8000u + 4 * i);
  }
  EXPECT_TRUE(Ports().empty());
}

TEST_F(Pic8259InterruptLineTest, TheLineIsReturnedUntranslated) {
  // Such a value still comes back with EFI_SUCCESS, so a caller has to check the range before
  // using it as an IRQ number.
  lan_->Poke(fwp::PciFunction::kInterruptLine, 1, 0xFF);  // "unknown or not connected"
  UINT8 line = 0;
  EXPECT_EQ(pic_->GetInterruptLine(pic_, device_->Handle(), &line), EFI_SUCCESS);
  EXPECT_EQ(line, 0xFF);
}

TEST_F(Pic8259InterruptLineTest, AHandleWithoutPciIoIsInvalid) {
  UINT8 line = 0x5A;
  std::vector<EFI_HANDLE> pic = platform().Protocols().HandlesWith(EFI_LEGACY_8259_PROTOCOL_GUID);
  ASSERT_EQ(pic.size(), 1u);
  // The driver's own handle is valid but carries no PCI I/O, while the next call passes no handle
  // at all. Both end in the same status, before the output is written.
  EXPECT_EQ(pic_->GetInterruptLine(pic_, pic[0], &line), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pic_->GetInterruptLine(pic_, nullptr, &line), EFI_INVALID_PARAMETER);
  EXPECT_EQ(line, 0x5A);
}

// Fails without touching the buffer, so whatever the driver returns must come from its own
// initialisation.
EFI_STATUS EFIAPI FailingPciRead(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID*) {
  return EFI_DEVICE_ERROR;
}

TEST_F(Pic8259InterruptLineTest, AFailedConfigurationReadIsNotReported) {
  // A copy with only the configuration read replaced; the provider's own protocol stays as it was.
  // It goes on a new handle, because one handle cannot carry the same protocol GUID twice.
  EFI_PCI_IO_PROTOCOL broken = *device_->Protocol();
  broken.Pci.Read = FailingPciRead;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &EFI_PCI_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &broken),
            EFI_SUCCESS);
  // Not 0, so that the 0x00 expected below proves the output was written.
  UINT8 line = 0x5A;
  EXPECT_EQ(pic_->GetInterruptLine(pic_, handle, &line), EFI_SUCCESS);
  EXPECT_EQ(line, 0x00) << "the header buffer starts zeroed";
}

}  // namespace
