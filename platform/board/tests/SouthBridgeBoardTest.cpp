// The south-bridge board component: its settings build the machine and the policy, and after a
// boot it keeps what SouthBridgeInit did for the report.
#include <gmock/gmock.h>

#include <stdexcept>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/SouthBridgeBoard.h"
#include "platform/testing/FwTest.h"

namespace {

using ::testing::IsEmpty;

// Boots only the two images the south bridge needs and hands each test the board component, which
// carries both the simulated bridge and the record of the run.
class SouthBridgeBoardTest : public fwp::testing::PlatformTest {
 protected:
  // The returned reference comes from the boot held in boot_, so it is good only while that boot
  // lives; a second call replaces the boot.
  const fwp::SouthBridgeBoard& BootWith(std::vector<std::string> assignments) {
    fwp::Settings settings;
    for (const auto& a : assignments) EXPECT_TRUE(settings.Parse(a));
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), settings);
    boot_->Run({"S3ScriptRecorder", "SouthBridgeInit"});
    if (const auto* board = boot_->Component<fwp::SouthBridgeBoard>()) return *board;
    ADD_FAILURE() << "no south-bridge board component";
    // ADD_FAILURE records the failure without leaving the function, and there is no board to
    // return a reference to, so the process ends here.
    std::abort();
  }

 private:
  // Being a member of the derived fixture, the boot is destroyed before the PlatformTest base
  // whose platform it was built on.
  std::unique_ptr<fwp::SystemBoot> boot_;
};

TEST_F(SouthBridgeBoardTest, DefaultMachineBringsUpTheCodecAndDisablesAFewFunctions) {
  const fwp::SouthBridgeBoard& board = BootWith({});
  ASSERT_TRUE(board.Run().has_value());
  const fwp::SouthBridgeRun& run = *board.Run();
  EXPECT_EQ(run.status, EFI_SUCCESS);
  EXPECT_TRUE(run.policyFound);
  fwp::HdAudioController* hda = board.Bridge()->Hda();
  ASSERT_NE(hda, nullptr);
  ASSERT_NE(hda->Codec(0), nullptr);
  EXPECT_EQ(hda->Codec(0)->VendorDeviceId(), 0x10EC0262u);
  // The queries, the fixed list and the policy's table of 12 verbs.
  EXPECT_EQ(hda->Codec(0)->Verbs().size(), 2u + 4u + 12u);
  // Peek reads the simulated function's registers directly, so these checks see what the boot left
  // behind.
  EXPECT_EQ(hda->Peek(0xFC, 4), 0x2u);
  EXPECT_EQ(board.Bridge()->Function(26, 0).Peek(0xFC, 4), 0x5u);
  EXPECT_EQ(board.Bridge()->Function(29, 2).Peek(0xFC, 4), 0x5u);
  EXPECT_EQ(board.Bridge()->Function(30, 2).Peek(0xFC, 4), 0x1u);
  EXPECT_EQ(board.Bridge()->Function(28, 0).Peek(0xFC, 4), 0x0u);
  // 26.0, 29.2 (3), 29.7's fix, 30.2, the 0x40 byte and the virtual channel (3).
  EXPECT_EQ(run.table0Entries.size(), 1u + 3u + 1u + 1u + 1u + 3u);
}

TEST_F(SouthBridgeBoardTest, SettingsChangeEnablesAndRevision) {
  const fwp::SouthBridgeBoard& board = BootWith({"sb.DeviceEnables=0", "sb.Revision=5"});
  EXPECT_EQ(board.Bridge()->Lpc().Revision(), 5);
  ASSERT_TRUE(board.Run().has_value());
  // The default boot records 10 entries; with all enables cleared and revision 5 it records 21,
  // each of them 23 long.
  EXPECT_EQ(board.Run()->table0Entries.size(), 21u);
  for (const auto& e : board.Run()->table0Entries) EXPECT_EQ(e.size(), 23u);
}

TEST_F(SouthBridgeBoardTest, CodecsSettingPlacesCodecs) {
  // Each item is slot:id with an optional :revision, separated by commas. Slot 1 is not named and
  // so stays empty.
  const fwp::SouthBridgeBoard& board = BootWith({"sb.Codecs=0:0x11D41984,2:0x10EC0262:0x00100200"});
  fwp::HdAudioController* hda = board.Bridge()->Hda();
  ASSERT_NE(hda->Codec(0), nullptr);
  EXPECT_EQ(hda->Codec(1), nullptr);
  ASSERT_NE(hda->Codec(2), nullptr);
  EXPECT_EQ(hda->Codec(0)->VendorDeviceId(), 0x11D41984u);
  // The revision byte is bits 8 to 15 of the third field: 0x00100200 gives 0x02.
  EXPECT_EQ(hda->Codec(2)->RevisionByte(), 0x02);
  // Revision byte 2: the default table (for revision 1) does not match; only the fixed list goes.
  EXPECT_EQ(hda->Codec(2)->Verbs().size(), 2u + 4u);
}

TEST_F(SouthBridgeBoardTest, NoPolicySkipsTheSequenceAndSaysSo) {
  // The component still reports a run without a policy, so a skipped sequence can be told from one
  // that never ran: Run() has a value, but its lists are empty.
  const fwp::SouthBridgeBoard& board = BootWith({"sb.Policy=false"});
  ASSERT_TRUE(board.Run().has_value());
  EXPECT_FALSE(board.Run()->policyFound);
  EXPECT_THAT(board.Run()->accesses, IsEmpty());
  EXPECT_THAT(board.Run()->table0Entries, IsEmpty());
}

struct BadSetting {
  const char* assignment;
};

class BadSettingTest : public SouthBridgeBoardTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingTest, IsRefusedWithTheKeyNamed) {
  fwp::Settings settings;
  ASSERT_TRUE(settings.Parse(GetParam().assignment));
  try {
    // Both conversions are called directly, without a boot. They share one try block because a
    // case need only be refused by one of them; FAIL is reached when both accept the value.
    fwp::SouthBridgeBoard::MachineConfig(settings, platform());
    fwp::SouthBridgeBoard::PolicyConfig(settings);
    FAIL() << "accepted " << GetParam().assignment;
  } catch (const std::invalid_argument& e) {
    // The key is the text before the equals sign, so "sb.Codecs=0:abc" must produce an error that
    // mentions sb.Codecs.
    std::string key(GetParam().assignment);
    key = key.substr(0, key.find('='));
    EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
  }
}

// Several cases sit just past a limit: 0x100 and 256 need a ninth bit, 0x100000000 a thirty-third.
// The codec cases cover a slot past the last, a missing or unreadable id, a negative slot, an id
// wider than 32 bits and a stray space.
INSTANTIATE_TEST_SUITE_P(Settings, BadSettingTest,
                         ::testing::Values(BadSetting{"sb.Revision=0x100"}, BadSetting{"sb.Revision=five"},
                                           BadSetting{"sb.DeviceEnables=0x100000000"},
                                           BadSetting{"sb.Codecs=3:0x10EC0262"}, BadSetting{"sb.Codecs=0"},
                                           BadSetting{"sb.Codecs=0:abc"}, BadSetting{"sb.Codecs=-1:0x10EC0262"},
                                           BadSetting{"sb.Codecs=0:0x110EC0262"}, BadSetting{"sb.Codecs=0: 0x10EC0262"},
                                           BadSetting{"sb.TrafficClass=256"}));

}  // namespace
