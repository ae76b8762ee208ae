// The board follows the firmware's own settings: HD Audio turned off in "Setup" (as the setup
// browser writes it) leaves 27.0 out of the south-bridge policy on the next boot, unless the
// command line names the device enables itself.
#include <gtest/gtest.h>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/HiiPlatformBoard.h"
#include "platform/board/components/SouthBridgeBoard.h"
#include "platform/providers/hii/PlatformSetupPackage.h"
#include "platform/testing/FwTest.h"
#include "protocols/SouthBridgePolicy.h"

namespace {

using L = fwp::hii::PlatformSetupLayout;

struct FollowCase {
  const char* name;
  bool hasSetup;
  uint8_t hdAudio;
  const char* assignment;  // or null
  uint32_t deviceEnables;
};

class SetupFollowTest : public fwp::testing::PlatformTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(SetupFollowTest, PolicyDeviceEnables) {
  const FollowCase& c = GetParam();
  if (c.hasSetup) {
    fwp::hii::PlatformSetupValues values = fwp::HiiPlatformBoard::CurrentSetup();
    values.hdAudio = c.hdAudio;
    platform().Variables().Put(u"Setup", fwp::hii::kPlatformSetupGuid,
                               EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, values.Image());
  }
  fwp::Settings settings;
  if (c.assignment != nullptr) {
    ASSERT_TRUE(settings.Parse(c.assignment));
  }
  fwp::SystemBoot boot(platform(), settings);
  boot.Run({"S3ScriptRecorder", "SouthBridgeInit"});
  auto* policy = Locate<SOUTH_BRIDGE_POLICY_PROTOCOL>(SOUTH_BRIDGE_POLICY_PROTOCOL_GUID);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->DeviceEnables, c.deviceEnables);
  // SouthBridgeInit left the HD Audio controller's command register as the policy asked.
  uint16_t command = static_cast<uint16_t>(machine().MemRead(0xE0000000 + (27u << 15) + 4, 2));
  EXPECT_EQ(command != 0, (c.deviceEnables & SB_ENABLE_HDA) != 0) << std::hex << command;
}

constexpr uint32_t kDefault = fwp::SouthBridgeBoard::kDefaultDeviceEnables;

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupFollowTest,
    ::testing::Values(FollowCase{"NoSetupVariable", false, 0, nullptr, kDefault},
                      FollowCase{"HdAudioOn", true, 1, nullptr, kDefault},
                      FollowCase{"HdAudioOff", true, 0, nullptr, kDefault & ~SB_ENABLE_HDA},
                      FollowCase{"CommandLineWins", true, 0, "sb.DeviceEnables=0x2EFC", kDefault}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

}  // namespace
