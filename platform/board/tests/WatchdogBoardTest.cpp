// The watchdog in a whole simulated boot: the board's late-boot step arms it as the core does
// before a boot option starts; a boot that runs past the period is reset and stops there.
#include "platform/board/SystemBoot.h"
#include "platform/board/components/WatchdogBoard.h"
#include "platform/testing/FwTest.h"
#include "protocols/WatchdogTimerArch.h"

namespace {

// Each test boots with its own timeout and simulated running time, then compares the component's
// record with what the platform saw: its resets and its armed timers.
class WatchdogBoardTest : public fwp::testing::PlatformTest {
 protected:
  // Boots with only the watchdog image; returns the watchdog component's record.
  const fwp::WatchdogRun& Boot(std::vector<std::pair<std::string, std::string>> settings,
                               std::vector<std::string> only = {"WatchdogTimer"}) {
    fwp::Settings s;
    for (auto& [key, value] : settings) s.Set(key, value);
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), s);
    boot_->Run(only);
    // Two things can be missing, the component itself or the record of its run, and either counts
    // as a failure.
    if (auto* board = boot_->Component<fwp::WatchdogBoard>(); board != nullptr && board->Run()) return *board->Run();
    ADD_FAILURE() << "the watchdog component did not run";
    // Static, so that the reference stays valid after the return and the test can go on with an
    // empty record once the failure is noted.
    static const fwp::WatchdogRun none;
    return none;
  }

  std::unique_ptr<fwp::SystemBoot> boot_;
};

TEST_F(WatchdogBoardTest, TheDefaultBootLeavesItArmedForFiveMinutesWithoutAReset) {
  const fwp::WatchdogRun& run = Boot({});
  EXPECT_TRUE(run.protocolFound);
  EXPECT_EQ(run.registerStatus, EFI_SUCCESS);
  EXPECT_EQ(run.setStatus, EFI_SUCCESS);
  // Periods are in units of 100 ns, so five minutes is 300 x 10,000,000 = 3,000,000,000.
  EXPECT_EQ(run.requestedPeriod, 3000000000ull);
  EXPECT_EQ(run.readBackPeriod, 3000000000ull);
  EXPECT_TRUE(run.handlerCalls.empty());
  EXPECT_FALSE(boot_->StoppedByReset());
  EXPECT_TRUE(platform().Resets().empty());
  EXPECT_EQ(platform().Events().ArmedTimerCount(), 1u);
}

TEST_F(WatchdogBoardTest, RunningPastThePeriodResetsAndStopsTheBoot) {
  // The period is one second and the boot runs for two, so the timer falls due halfway through.
  const fwp::WatchdogRun& run = Boot({{"wd.Timeout", "1"}, {"wd.RunSeconds", "2"}});
  ASSERT_EQ(run.handlerCalls.size(), 1u);
  EXPECT_EQ(run.handlerCalls[0].period, 10000000u);
  // The handler is called exactly one period after arming, and the next check shows that it runs
  // before the reset is made.
  EXPECT_EQ(run.handlerCalls[0].atTime, run.armedAt + 10000000u);
  EXPECT_EQ(run.handlerCalls[0].resetsBefore, 0u);
  ASSERT_EQ(platform().Resets().size(), 1u);
  EXPECT_EQ(platform().Resets()[0].type, EfiResetCold);
  EXPECT_EQ(platform().Resets()[0].status, EFI_TIMEOUT);
  EXPECT_TRUE(boot_->StoppedByReset());
}

TEST_F(WatchdogBoardTest, TimeoutZeroLeavesItDisarmed) {
  // Running for 600 seconds is twice the default period, so a watchdog left on its default would
  // have fired.
  const fwp::WatchdogRun& run = Boot({{"wd.Timeout", "0"}, {"wd.RunSeconds", "600"}});
  EXPECT_TRUE(run.protocolFound);
  EXPECT_EQ(run.readBackPeriod, 0u);
  EXPECT_TRUE(platform().Resets().empty());
  EXPECT_FALSE(boot_->StoppedByReset());
}

TEST_F(WatchdogBoardTest, WithoutTheDriverNothingIsArmed) {
  // The only image is a different driver, so the watchdog protocol is never installed. The
  // component still leaves a record, with protocolFound false.
  const fwp::WatchdogRun& run = Boot({{"wd.RunSeconds", "600"}}, {"CpuIoRuntime"});
  EXPECT_FALSE(run.protocolFound);
  EXPECT_TRUE(platform().Resets().empty());
}

}  // namespace
