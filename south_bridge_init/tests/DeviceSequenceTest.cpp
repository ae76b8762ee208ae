// The device sequence of SouthBridgeInit: the order of its writes and records, the enable and
// master-enable rules, the revision branches, the sideband bit and the platform controller.
#include "SouthBridgeFixture.h"

using sbtest::Cfg;
using sbtest::Record;
using sbtest::SouthBridgeTest;
using sbtest::Write;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr uint32_t kWidth32 = EfiBootScriptWidthUint32;

// Every function disabled at revision 2: the configuration writes in their exact order. The
// values are those written (the read-modify-write results), not those read back.
const std::vector<Write> kAllDisabledWrites = {
    {Cfg(26, 0, 0xFC), 4, 0x5},
    {Cfg(27, 0, 0xFC), 4, 0x7},
    {Cfg(28, 0, 0xFC), 4, 0x5},
    {Cfg(28, 1, 0xFC), 4, 0x5},
    {Cfg(29, 0, 0x20), 4, 0}, {Cfg(29, 0, 0x04), 4, 0}, {Cfg(29, 0, 0xFC), 4, 0x5},
    {Cfg(29, 1, 0x20), 4, 0}, {Cfg(29, 1, 0x04), 4, 0}, {Cfg(29, 1, 0xFC), 4, 0x5},
    {Cfg(29, 2, 0x20), 4, 0}, {Cfg(29, 2, 0x04), 4, 0}, {Cfg(29, 2, 0xFC), 4, 0x5},
    {Cfg(29, 7, 0x10), 4, 0}, {Cfg(29, 7, 0x04), 4, 0}, {Cfg(29, 7, 0x64), 4, 0xFE}, {Cfg(29, 7, 0xC0), 4, 0x5},
    {Cfg(30, 0, 0xFC), 4, 0x1},
    {Cfg(30, 1, 0xFC), 4, 0x1},
    {Cfg(30, 2, 0xFC), 4, 0x1},
    {Cfg(31, 0, 0x40), 4, 0x00000401},
    {Cfg(0, 0, 0xD0), 4, 0xD0047200},
    {Cfg(0, 0, 0xD4), 4, 0x00000004},
    {Cfg(0, 0, 0xD0), 4, 0xE0047200},
};

// The 21 records of that run, in step order, each holding the value read back: the I/O bases
// of 29.0-29.2 keep their fixed bit 0, and 31.0 0x40 keeps its low bits.
const std::vector<Record> kAllDisabledRecords = {
    {Cfg(26, 0, 0xFC), kWidth32, 0x5},
    {Cfg(27, 0, 0xFC), kWidth32, 0x7},
    {Cfg(28, 0, 0xFC), kWidth32, 0x5},
    {Cfg(28, 1, 0xFC), kWidth32, 0x5},
    {Cfg(29, 0, 0x20), kWidth32, 0x1}, {Cfg(29, 0, 0x04), kWidth32, 0}, {Cfg(29, 0, 0xFC), kWidth32, 0x5},
    {Cfg(29, 1, 0x20), kWidth32, 0x1}, {Cfg(29, 1, 0x04), kWidth32, 0}, {Cfg(29, 1, 0xFC), kWidth32, 0x5},
    {Cfg(29, 2, 0x20), kWidth32, 0x1}, {Cfg(29, 2, 0x04), kWidth32, 0}, {Cfg(29, 2, 0xFC), kWidth32, 0x5},
    {Cfg(29, 7, 0x10), kWidth32, 0}, {Cfg(29, 7, 0x04), kWidth32, 0}, {Cfg(29, 7, 0x64), kWidth32, 0xFE},
    {Cfg(29, 7, 0xC0), kWidth32, 0x5},
    {Cfg(30, 0, 0xFC), kWidth32, 0x1},
    {Cfg(30, 1, 0xFC), kWidth32, 0x1},
    {Cfg(30, 2, 0xFC), kWidth32, 0x1},
    {Cfg(31, 0, 0x40), kWidth32, 0x00000401},
};

class DeviceSequenceTest : public SouthBridgeTest {
 protected:
  void BootAllDisabled() {
    policyConfig.deviceEnables = 0;
    machineConfig.lpcRevision = 2;
    Boot();
  }
};

TEST_F(DeviceSequenceTest, AllDisabledMakesTheWritesInStepOrder) {
  BootAllDisabled();
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  EXPECT_THAT(ConfigWrites(), ElementsAreArray(kAllDisabledWrites));
}

TEST_F(DeviceSequenceTest, AllDisabledRecordsTwentyOneReadBackValuesInStepOrder) {
  BootAllDisabled();
  ASSERT_THAT(Records(), ElementsAreArray(kAllDisabledRecords));
  for (const auto& e : Table0()) {
    EXPECT_EQ(e.opCode, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE);
    EXPECT_EQ(e.length, 23);
    EXPECT_EQ(e.count, 1u);
  }
  // The bytes of the first record as resume will read them.
  ASSERT_GE(rawTable0.size(), 13u + 23u);
  EXPECT_TRUE(fwp::testing::SameBytes({0x02, 0x00, 0x17, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0xFC, 0x00, 0x0D, 0xE0, 0, 0,
                                       0, 0, 0x05, 0, 0, 0},
                                      rawTable0.data() + 13, 23));
  // And the record holds what the register reads now, not what was computed.
  EXPECT_EQ(bridge->Function(29, 0).Peek(0x20, 4), 0x1u);
}

TEST_F(DeviceSequenceTest, WithoutRecorderTheSameWritesHappenAndNothingIsRecorded) {
  withRecorder = false;
  BootAllDisabled();
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  EXPECT_THAT(ConfigWrites(), ElementsAreArray(kAllDisabledWrites));
  EXPECT_EQ(Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID), nullptr);
  EXPECT_THAT(Records(), IsEmpty());
}

TEST_F(DeviceSequenceTest, WithoutPolicyNothingIsTouchedAndEntrySucceeds) {
  withPolicy = false;
  Boot();
  EXPECT_EQ(entryStatus, EFI_SUCCESS);
  EXPECT_THAT(machine().Trace(), IsEmpty());
  EXPECT_THAT(Records(), IsEmpty());
  EXPECT_THAT(bridge->Controller().Bytes(), IsEmpty());
}

TEST_F(DeviceSequenceTest, AFailingRecorderDoesNotStopTheSequence) {
  policyConfig.deviceEnables = 0;
  bridge = &machine().Own<fwp::SouthBridge>(machine(), machineConfig);
  policy = std::make_unique<fwp::SouthBridgePolicyProvider>(policyConfig);
  ASSERT_EQ(policy->Install(platform()), EFI_SUCCESS);
  images().Run("S3ScriptRecorder");
  fwp::ImageRecord* image = images().Load("SouthBridgeInit");
  ASSERT_NE(image, nullptr);
  machine().ClearTrace();
  platform().Faults().FailPoolAllocation(1, 1000);  // every Write of the recorder fails
  EXPECT_EQ(images().Start(*image), EFI_SUCCESS);
  platform().Faults().Clear();
  EXPECT_THAT(ConfigWrites(), ElementsAreArray(kAllDisabledWrites));
  EXPECT_THAT(Records(), IsEmpty());
}

// ---- master enables of 29.x and 30.x ----

struct MasterEnableCase {
  const char* name;
  uint32_t deviceEnables;
  std::set<std::string> turnedOff;  // functions of 29.x and 30.x that get writes
};

class MasterEnableTest : public SouthBridgeTest, public ::testing::WithParamInterface<MasterEnableCase> {};

// At revision 8 an enabled function of 29.x or 30.x gets no write at all, so the functions
// written are exactly those turned off.
TEST_P(MasterEnableTest, OnlyFunctionsWithTheirBitAndTheMasterBitStayOn) {
  const MasterEnableCase& c = GetParam();
  machineConfig.lpcRevision = 8;
  policyConfig.deviceEnables = (SB_ENABLE_ALL & ~0x1FC0u & ~SB_ENABLE_HDA) | c.deviceEnables;
  Boot();
  EXPECT_EQ(FunctionsWritten({"0.0", "26.0", "27.0", "28.0", "28.1", "31.0"}), c.turnedOff);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, MasterEnableTest,
    ::testing::Values(
        MasterEnableCase{"AllOn", 0x1FC0, {}},
        MasterEnableCase{"Bit7WithoutBit6", 0x0080, {"29.0", "29.1", "29.2", "29.7", "30.0", "30.1", "30.2"}},
        MasterEnableCase{"Bits6And7", 0x00C0, {"29.2", "29.7", "30.0", "30.1", "30.2"}},
        MasterEnableCase{"Bits6_8_9", 0x0340, {"29.1", "30.0", "30.1", "30.2"}},
        MasterEnableCase{"Bits9WithoutBit6", 0x0200, {"29.0", "29.1", "29.2", "29.7", "30.0", "30.1", "30.2"}},
        MasterEnableCase{"Bits10And11", 0x0C00 | 0x03C0, {"30.2"}},
        MasterEnableCase{"Bits11And12WithoutBit10", 0x1800 | 0x03C0, {"30.0", "30.1", "30.2"}},
        MasterEnableCase{"Bits10And12", 0x1400 | 0x03C0, {"30.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceSequenceTest, DisabledBySlaveRuleIsTurnedOffExactlyLike29_0) {
  machineConfig.lpcRevision = 2;
  policyConfig.deviceEnables = SB_ENABLE_29_1;  // bit 7 without bit 6
  Boot();
  auto offset = [](std::vector<Write> ws, uint64_t base) {
    for (auto& w : ws) w.address -= base;
    return ws;
  };
  EXPECT_EQ(offset(WritesTo(29, 1), Cfg(29, 1, 0)), offset(WritesTo(29, 0), Cfg(29, 0, 0)));
  EXPECT_EQ(RecordsTo(29, 1).size(), 3u);
}

TEST_F(DeviceSequenceTest, Bits10And11Leave30_0And30_1AloneAnd30_2GetsOneRecord) {
  policyConfig.deviceEnables = SB_ENABLE_30_0 | SB_ENABLE_30_1;
  Boot();
  EXPECT_THAT(WritesTo(30, 0), IsEmpty());
  EXPECT_THAT(WritesTo(30, 1), IsEmpty());
  EXPECT_THAT(WritesTo(30, 2), ElementsAre(Write{Cfg(30, 2, 0xFC), 4, 0x1}));
  EXPECT_THAT(RecordsTo(30, 2), ElementsAre(Record{Cfg(30, 2, 0xFC), kWidth32, 0x1}));
}

// ---- revision branches ----

struct RevisionCase {
  const char* name;
  uint8_t revision;
  uint32_t deviceEnables;
  uint8_t device;
  uint8_t function;
  std::vector<Write> writes;
  std::vector<Record> records;
};

class RevisionBranchTest : public SouthBridgeTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(RevisionBranchTest, WritesAndRecordsOfTheFunction) {
  const RevisionCase& c = GetParam();
  machineConfig.lpcRevision = c.revision;
  policyConfig.deviceEnables = c.deviceEnables;
  Boot();
  EXPECT_EQ(WritesTo(c.device, c.function), c.writes);
  EXPECT_EQ(RecordsTo(c.device, c.function), c.records);
}

constexpr uint32_t kAllButHda = SB_ENABLE_ALL & ~SB_ENABLE_HDA;

INSTANTIATE_TEST_SUITE_P(
    Branches, RevisionBranchTest,
    ::testing::Values(
        // Revision 5 with everything on: no write to 28.x and 29.0-29.2; 29.7 gets its fix.
        RevisionCase{"Rev5RootPortUntouched", 5, SB_ENABLE_ALL, 28, 0, {}, {}},
        RevisionCase{"Rev5RootPort1Untouched", 5, SB_ENABLE_ALL, 28, 1, {}, {}},
        RevisionCase{"Rev5Usb0Untouched", 5, SB_ENABLE_ALL, 29, 0, {}, {}},
        RevisionCase{"Rev5Usb2Untouched", 5, SB_ENABLE_ALL, 29, 2, {}, {}},
        RevisionCase{"Rev5Usb2Fix", 5, SB_ENABLE_ALL, 29, 7,
                     {{Cfg(29, 7, 0xFC), 4, 0x30000000}}, {{Cfg(29, 7, 0xFC), kWidth32, 0x30000000}}},
        // Revision 4 or less: an enabled USB function gets 0xFC |= 0x4, not recorded.
        RevisionCase{"Rev4UsbFix", 4, kAllButHda, 29, 1, {{Cfg(29, 1, 0xFC), 4, 0x4}}, {}},
        RevisionCase{"Rev0UsbFix", 0, kAllButHda, 29, 0, {{Cfg(29, 0, 0xFC), 4, 0x4}}, {}},
        // Revision 7 or more: an enabled root port gets 0xD8 |= 0x400000, not recorded.
        RevisionCase{"Rev7RootPortFix", 7, kAllButHda, 28, 0, {{Cfg(28, 0, 0xD8), 4, 0x00400000}}, {}},
        RevisionCase{"Rev9RootPortFix", 9, kAllButHda, 28, 1, {{Cfg(28, 1, 0xD8), 4, 0x00400000}}, {}},
        RevisionCase{"Rev6RootPortUntouched", 6, kAllButHda, 28, 0, {}, {}},
        // Revision 7 still gets the 29.7 fix; revision 8 does not.
        RevisionCase{"Rev7Usb2Fix", 7, kAllButHda, 29, 7,
                     {{Cfg(29, 7, 0xFC), 4, 0x30000000}}, {{Cfg(29, 7, 0xFC), kWidth32, 0x30000000}}},
        RevisionCase{"Rev8Usb2Untouched", 8, kAllButHda, 29, 7, {}, {}},
        // Revision 8 with 29.7 off: only 0x10 and 0x04 cleared and recorded.
        RevisionCase{"Rev8Usb2Off", 8, kAllButHda & ~SB_ENABLE_29_7, 29, 7,
                     {{Cfg(29, 7, 0x10), 4, 0}, {Cfg(29, 7, 0x04), 4, 0}},
                     {{Cfg(29, 7, 0x10), kWidth32, 0}, {Cfg(29, 7, 0x04), kWidth32, 0}}},
        // A disabled root port is turned off whatever the revision.
        RevisionCase{"Rev9RootPortOff", 9, kAllButHda & ~SB_ENABLE_28_0, 28, 0,
                     {{Cfg(28, 0, 0xFC), 4, 0x5}}, {{Cfg(28, 0, 0xFC), kWidth32, 0x5}}},
        // 31.0: bit 13 keeps register 0x40 untouched.
        RevisionCase{"Lpc40Kept", 2, kAllButHda, 31, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sideband and platform controller ----

struct SidebandCase {
  const char* name;
  uint8_t miscOptions;
  uint32_t initial;
  uint32_t written;
};

class SidebandTest : public SouthBridgeTest, public ::testing::WithParamInterface<SidebandCase> {};

TEST_P(SidebandTest, ReadModifyWriteOfPort4Register0x72) {
  const SidebandCase& c = GetParam();
  policyConfig.deviceEnables = kAllButHda;
  policyConfig.miscOptions = c.miscOptions;
  // The register file is set before the driver runs: build the machine by hand.
  bridge = &machine().Own<fwp::SouthBridge>(machine(), machineConfig);
  bridge->Host().SetSideband(4, 0x72, c.initial);
  policy = std::make_unique<fwp::SouthBridgePolicyProvider>(policyConfig);
  ASSERT_EQ(policy->Install(platform()), EFI_SUCCESS);
  machine().ClearTrace();
  images().Run("SouthBridgeInit");

  EXPECT_THAT(WritesTo(0, 0), ElementsAre(Write{Cfg(0, 0, 0xD0), 4, 0xD0047200}, Write{Cfg(0, 0, 0xD4), 4, c.written},
                                          Write{Cfg(0, 0, 0xD0), 4, 0xE0047200}));
  EXPECT_THAT(bridge->Host().Operations(),
              ElementsAre(fwp::SidebandOperation{0xD0, 4, 0x72, c.initial}, fwp::SidebandOperation{0xE0, 4, 0x72, c.written}));
  EXPECT_EQ(bridge->Host().Sideband(4, 0x72), c.written);
  EXPECT_THAT(RecordsTo(0, 0), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Misc, SidebandTest,
                         ::testing::Values(SidebandCase{"Bit0ClearSetsBit2", 0, 0x12340000, 0x12340004},
                                           SidebandCase{"Bit0SetClearsBit2", 1, 0xFFFFFFFF, 0xFFFFFFFB},
                                           SidebandCase{"OtherMiscBitsIgnored", 0xFE, 0x00000004, 0x00000004}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ControllerCase {
  const char* name;
  fwp::PlatformControllerOptions options;
  std::vector<fwp::PlatformControllerByte> bytes;
};

class PlatformControllerSequenceTest : public SouthBridgeTest,
                                       public ::testing::WithParamInterface<ControllerCase> {};

// Command 0x88 then data 0, each only while idle; a controller that never goes idle gets
// nothing, and the rest of the sequence runs all the same.
TEST_P(PlatformControllerSequenceTest, BytesSentOnlyWhileIdle) {
  const ControllerCase& c = GetParam();
  machineConfig.platformController = c.options;
  policyConfig.deviceEnables = 0;
  Boot();
  EXPECT_EQ(bridge->Controller().Bytes(), c.bytes);
  EXPECT_EQ(Records().size(), 21u);
  EXPECT_EQ(bridge->Host().Operations().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, PlatformControllerSequenceTest,
    ::testing::Values(
        ControllerCase{"Idle", {.busyReads = 0}, {{0x2004, 0x88, false}, {0x2000, 0x00, false}}},
        ControllerCase{"BusyAfterEachByte", {.busyReads = 3}, {{0x2004, 0x88, false}, {0x2000, 0x00, false}}},
        ControllerCase{"BusyAtFirst", {.busyReads = 1, .initialBusyReads = 50},
                       {{0x2004, 0x88, false}, {0x2000, 0x00, false}}},
        ControllerCase{"StuckBusy", {.stuckBusy = true}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceSequenceTest, StuckPlatformControllerIsPolledABoundedNumberOfTimes) {
  machineConfig.platformController.stuckBusy = true;
  policyConfig.deviceEnables = 0;
  Boot();
  EXPECT_EQ(bridge->Controller().StatusReads(), 10000u);
  EXPECT_THAT(bridge->Controller().Bytes(), IsEmpty());
}

}  // namespace
