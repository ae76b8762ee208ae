// The statuses of SouthBridgeInit's own functions, which its entry point (always EFI_SUCCESS)
// does not show: the HD Audio bring-up, the platform-controller command, the parameter query and
// the record helper. The driver's sources are linked into this test and called directly.
#include "SouthBridgeFixture.h"
#include "south_bridge_init/HdaRegisters.h"
#include "south_bridge_init/SouthBridgeInit.h"

namespace {

using sbtest::Cfg;

// The south bridge and policy of the image tests, set up by hand instead of through Boot().
class DriverStatusTest : public sbtest::SouthBridgeTest {
 protected:
  explicit DriverStatusTest(fwp::PlatformOptions options = {}) : SouthBridgeTest(options) {
    // The tests change policyConfig and machineConfig after this and before SetUpDriver(), which
    // builds the bridge and the policy provider from them.
    policyConfig.deviceEnables = SB_ENABLE_ALL;
  }

  // The machine and the driver's state as its entry point would leave them before the sequence.
  void SetUpDriver() {
    bridge = &machine().Own<fwp::SouthBridge>(machine(), machineConfig);
    policy = std::make_unique<fwp::SouthBridgePolicyProvider>(policyConfig);
    LibInitializeWithDxeServices(platform().PlatformImageHandle(), st());
    TheImageHandle = platform().PlatformImageHandle();
    // Without a recorder the record helper answers EFI_NOT_FOUND. A test that wants one locates it
    // after SetUpDriver(), since this line would clear it again.
    TheBootScriptSave = nullptr;
    ThePolicy = policy->Protocol();
    LpcRevision = bridge->Lpc().Revision();
  }
};

// One path through the bring-up. codec false empties the codec list, commandStuck keeps the
// command register busy, and configured is the flag expected next to the status.
struct BringUpCase {
  const char* name;
  fwp::CrstFault fault;
  bool codec;
  bool commandStuck;
  uint32_t deviceEnables;
  EFI_STATUS status;
  BOOLEAN configured;
};

class HdaBringUpStatusTest : public DriverStatusTest, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(HdaBringUpStatusTest, StatusAndFlag) {
  const BringUpCase& c = GetParam();
  machineConfig.hda.crstFault = c.fault;
  machineConfig.hda.commandStuckBusy = c.commandStuck;
  if (!c.codec) machineConfig.codecs.clear();
  policyConfig.deviceEnables = c.deviceEnables;
  SetUpDriver();
  // Counted after the setup, so a difference at the end can only come from the call under test.
  size_t allocated = platform().Gcd().AllocatedCount();
  // 2 is neither TRUE nor FALSE, so the comparison below also fails on a path that returns without
  // storing the flag.
  BOOLEAN configured = 2;
  EXPECT_EQ(HdaInitIfEnabled(&configured), c.status);
  EXPECT_EQ(configured, c.configured);
  EXPECT_EQ(platform().Gcd().AllocatedCount(), allocated);
  EXPECT_FALSE(bridge->Hda()->MappedBase().has_value());
}

// EFI_SUCCESS alone does not mean the codecs are configured: a disabled controller and a link with
// no codec also succeed, with the flag FALSE. Only waits that run out give EFI_TIMEOUT.
INSTANTIATE_TEST_SUITE_P(
    Paths, HdaBringUpStatusTest,
    ::testing::Values(
        BringUpCase{"Configured", fwp::CrstFault::None, true, false, SB_ENABLE_ALL, EFI_SUCCESS, TRUE},
        BringUpCase{"NotEnabled", fwp::CrstFault::None, true, false, SB_ENABLE_ALL & ~SB_ENABLE_HDA, EFI_SUCCESS, FALSE},
        BringUpCase{"NoCodec", fwp::CrstFault::None, false, false, SB_ENABLE_ALL, EFI_SUCCESS, FALSE},
        BringUpCase{"CrstNeverSets", fwp::CrstFault::StuckInReset, true, false, SB_ENABLE_ALL, EFI_TIMEOUT, FALSE},
        BringUpCase{"CrstNeverClears", fwp::CrstFault::StuckOutOfReset, true, false, SB_ENABLE_ALL, EFI_TIMEOUT, FALSE},
        BringUpCase{"QueryTimesOut", fwp::CrstFault::None, true, true, SB_ENABLE_ALL, EFI_TIMEOUT, FALSE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverStatusTest, FailedAllocationReturnsItsStatus) {
  SetUpDriver();
  platform().Faults().FailService("AllocateMemorySpace", EFI_OUT_OF_RESOURCES);
  // Starts as TRUE so that the FALSE expected below must have been stored by the failing call.
  BOOLEAN configured = TRUE;
  EXPECT_EQ(HdaInitialize(&configured), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(configured, FALSE);
  EXPECT_EQ(bridge->Hda()->Peek(0x148, 4), 0xFED1C000u) << "0x148 is set before the allocation";
  EXPECT_EQ(bridge->Hda()->Peek(0x40, 1), 0x01u);
}

class NoDxeStatusTest : public DriverStatusTest {
 protected:
  NoDxeStatusTest() : DriverStatusTest(fwp::PlatformOptions{.dxeServices = false}) {}
};

TEST_F(NoDxeStatusTest, MissingDxeServicesFailsWithoutAWindow) {
  SetUpDriver();
  // With a services table present the call would take the ordinary path, and the checks below
  // would say nothing about a missing one.
  ASSERT_EQ(TheDxeServices, nullptr);
  BOOLEAN configured = TRUE;
  EXPECT_EQ(HdaInitIfEnabled(&configured), EFI_NOT_FOUND);
  EXPECT_EQ(configured, FALSE);
  // The range 0x10 to 0x17 covers both halves of the window's base register, so neither may have
  // been written.
  EXPECT_TRUE(machine().Writes(fwp::Space::Memory, Cfg(27, 0, 0x10), Cfg(27, 0, 0x17)).empty());
}

// A response that happens to equal an error status is still a response.
TEST_F(DriverStatusTest, QueryReturnsAnyResponseValue) {
  // The revision response is the low 32 bits of EFI_TIMEOUT. A query that handed back its status
  // and its response through one value could not tell the two apart.
  machineConfig.codecs = {{1, 0x10EC0262, static_cast<uint32_t>(EFI_TIMEOUT)}};
  SetUpDriver();
  constexpr uint32_t base = 0xC0000000;
  // HdaQueryParameter() is called without HdaInitialize(), so the test opens the window itself:
  // base first, then memory decoding and bus mastering (0x0006), then CRST to take the link out of
  // reset. The register write at base + HDA_GCTL reaches the controller only once decoding is on.
  machine().MemWrite(Cfg(27, 0, 0x10), 4, base);
  machine().MemWrite(Cfg(27, 0, 0x04), 2, 0x0006);
  machine().MemWrite(base + HDA_GCTL, 4, HDA_GCTL_CRST);
  HdaWindowBase = base;
  UINT32 response = 0;
  EXPECT_EQ(HdaQueryParameter(1, HDA_PARAMETER_REVISION_ID, &response), EFI_SUCCESS);
  EXPECT_EQ(response, static_cast<uint32_t>(EFI_TIMEOUT));
  EXPECT_EQ(HdaQueryParameter(0, HDA_PARAMETER_VENDOR_ID, &response), EFI_TIMEOUT) << "no codec at input 0";
}

// The bytes are those the controller is expected to have received, in order. They show how far the
// handshake got before it returned its status.
struct ControllerStatusCase {
  const char* name;
  fwp::PlatformControllerOptions options;
  BOOLEAN flag;
  EFI_STATUS status;
  std::vector<fwp::PlatformControllerByte> bytes;
};

class PlatformCtlStatusTest : public DriverStatusTest, public ::testing::WithParamInterface<ControllerStatusCase> {};

TEST_P(PlatformCtlStatusTest, CommandResult) {
  const ControllerStatusCase& c = GetParam();
  machineConfig.platformController = c.options;
  SetUpDriver();
  uint64_t before = platform().Events().Now();
  EXPECT_EQ(PlatformCtlCommand(c.flag), c.status);
  EXPECT_EQ(bridge->Controller().Bytes(), c.bytes);
  // The limit is 2 * 10000 * 1000 = 20,000,000 clock units, room for two waits: one before the
  // command byte and one before the data byte.
  EXPECT_LE(platform().Events().Now() - before, 2 * 10000ull * 1000) << "the idle wait is bounded";
}

// The two failures differ in which wait runs out. Busy from the start, nothing is sent; busy after
// the command, 0x88 has already gone out and only the data byte is held back.
INSTANTIATE_TEST_SUITE_P(
    Handshake, PlatformCtlStatusTest,
    ::testing::Values(
        ControllerStatusCase{"Idle", {}, FALSE, EFI_SUCCESS, {{0x2004, 0x88, false}, {0x2000, 0x00, false}}},
        ControllerStatusCase{"FlagSendsOne", {.busyReads = 2}, TRUE, EFI_SUCCESS,
                             {{0x2004, 0x88, false}, {0x2000, 0x01, false}}},
        ControllerStatusCase{"StuckBusy", {.stuckBusy = true}, FALSE, EFI_DEVICE_ERROR, {}},
        // Busy for longer than the bound after the command: the data byte is not sent.
        ControllerStatusCase{"StuckAfterCommand", {.busyReads = 20000}, FALSE, EFI_DEVICE_ERROR,
                             {{0x2004, 0x88, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverStatusTest, RecordHelperWithoutRecorderIsNotFound) {
  SetUpDriver();
  RecordScratch = 5;
  EXPECT_EQ(S3RecordMemWrite(0, EfiBootScriptWidthUint32, Cfg(26, 0, 0xFC), 1, &RecordScratch), EFI_NOT_FOUND);
}

TEST_F(DriverStatusTest, RecordHelperIgnoresTheRecordersFailure) {
  SetUpDriver();
  // The recorder has to run before its protocol can be located.
  images().Run("S3ScriptRecorder");
  TheBootScriptSave = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
  ASSERT_NE(TheBootScriptSave, nullptr);
  RecordScratch = 5;
  // Set only once the recorder is loaded and located, so that the failure hits the record call and
  // not the setup.
  platform().Faults().FailPoolAllocation(1, 10);
  EXPECT_EQ(S3RecordMemWrite(0, EfiBootScriptWidthUint32, Cfg(26, 0, 0xFC), 1, &RecordScratch), EFI_SUCCESS);
  // Lifted before CloseTable(), so that its EFI_NOT_FOUND comes from the empty table and not from
  // another failed allocation.
  platform().Faults().Clear();
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(TheBootScriptSave->CloseTable(TheBootScriptSave, 0, &address), EFI_NOT_FOUND) << "nothing was recorded";
}

}  // namespace
