// WatchdogTimer on the core's timer events and the virtual clock: the entry's status codes and
// failures, the handler registration states, arming, renewing and cancelling, and the order of
// effects on expiry (error status code, handler, cold reset with EFI_TIMEOUT).
#include <vector>

#include "platform/testing/FwTest.h"
#include "protocols/WatchdogTimerArch.h"
#include "watchdog_timer/WatchdogTimer.h"

namespace {

// What a handler saw when it ran.
struct HandlerCall {
  // Copied out while the handler runs, because the expiry goes on to reset right after it; by the
  // time the test looks, the counts have moved on.
  char which;
  UINT64 period;
  size_t statusCodesBefore;
  size_t resetsBefore;
  EFI_TPL tpl;
};
// Global because a handler receives only the period and has no context pointer through which to
// reach the fixture. It outlives a single test, so SetUp empties it.
std::vector<HandlerCall> gCalls;

void Record(char which, UINT64 period) {
  fwp::Platform& p = fwp::Platform::Current();
  // The sizes turn order into numbers: a report or reset made before the handler is already
  // counted here, a later one is not.
  gCalls.push_back({which, period, fwp::PlatformProviders::Of(p).StatusCodes().Reports().size(), p.Resets().size(), p.Events().CurrentTpl()});
}
VOID EFIAPI HandlerA(UINT64 period) { Record('A', period); }
VOID EFIAPI HandlerB(UINT64 period) { Record('B', period); }

// Each test starts with the driver's entry already run, so Codes() holds its two progress codes
// and the first report of an expiry is Codes()[2]. The driver is reached through its installed
// protocol, as a client would reach it.
class WatchdogTest : public fwp::testing::PlatformTest {
 protected:
  explicit WatchdogTest(fwp::PlatformOptions options = {}) : PlatformTest(options) {}

  void SetUp() override {
    gCalls.clear();
    ASSERT_EQ(images().Run("WatchdogTimer").status, EFI_SUCCESS);
    wd_ = Locate<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL>(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID);
    ASSERT_NE(wd_, nullptr);
  }

  UINT64 Period() {
    // A non-zero start value, so that a getter returning success without writing its output cannot
    // pass for a disarmed watchdog, whose period is 0.
    UINT64 period = 0xDEAD;
    EXPECT_EQ(wd_->GetTimerPeriod(wd_, &period), EFI_SUCCESS);
    return period;
  }
  const std::vector<fwp::StatusReport>& Codes() { return statusCodes().Reports(); }
  const std::vector<fwp::ResetRecord>& Resets() { return platform().Resets(); }
  // Units are those of the period, 100 ns each: 10000000 make one second. Expiries that fall due
  // run inside this call unless the TPL holds them back.
  void Advance(uint64_t units) { platform().Events().Advance(units); }

  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* wd_ = nullptr;
};

// Reports made in the entry point carry the image's name; an expiry runs from the timer, in
// whatever the platform was doing.
void ExpectReport(const fwp::StatusReport& r, EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                  const char* reporter = nullptr) {
  EXPECT_EQ(r.type, type);
  EXPECT_EQ(r.value, value);
  EXPECT_EQ(r.instance, 0u);
  // ASSERT leaves only this helper, not the calling test; it keeps the GUID comparison from
  // running on a report that has no caller ID.
  ASSERT_TRUE(r.hasCallerId);
  EXPECT_TRUE(fwp::SameGuid(r.callerId, GENERIC_CALLER_ID_GUID));
  EXPECT_FALSE(r.hasData);
  if (reporter != nullptr) {
    EXPECT_EQ(r.reporter, reporter);
  }
}

// ---- the entry point ----

TEST_F(WatchdogTest, EntryReportsBothProgressCodesAndStartsDisarmed) {
  ASSERT_EQ(Codes().size(), 2u);
  ExpectReport(Codes()[0], EFI_PROGRESS_CODE, 0x00010002, "WatchdogTimer");
  ExpectReport(Codes()[1], EFI_PROGRESS_CODE, 0x00010003, "WatchdogTimer");
  EXPECT_EQ(Period(), 0u);
  // The timer event exists from the entry on, but no SetTimer call has been made for it, so it
  // does not count as armed.
  EXPECT_EQ(platform().Events().ArmedTimerCount(), 0u);
  std::vector<EFI_HANDLE> handles = platform().Protocols().HandlesWith(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID);
  ASSERT_EQ(handles.size(), 1u);
  // The driver passes a null handle to the installation, which makes the boot service create one
  // instead of adding the protocol to the image's handle.
  EXPECT_NE(handles[0], images().Find("WatchdogTimer")->handle) << "a new handle";
  // Nothing happens however long the machine runs.
  Advance(100ull * 10000000);
  EXPECT_TRUE(Resets().empty());
}

// Does not run the driver in SetUp, so a test can plant a fault before the entry point makes its
// first service call.
class WatchdogEntryTest : public fwp::testing::PlatformTest {};

TEST_F(WatchdogEntryTest, AFailedEventCreationIsReturnedBeforeInstalling) {
  platform().Faults().FailService("CreateEvent", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(images().Run("WatchdogTimer").status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(platform().Protocols().HandlesWith(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID).empty());
  // Only the entry's start was reported: the early return comes before the second progress code.
  ASSERT_EQ(statusCodes().Reports().size(), 1u);
  EXPECT_EQ(statusCodes().Reports()[0].value, 0x00010002u);
}

TEST_F(WatchdogEntryTest, AFailedInstallationIsReturnedAfterTheSecondProgressCode) {
  platform().Faults().FailService("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES);
  // Taken before the image runs, so that equality afterwards shows the event created by the entry
  // was closed again on the failure path.
  const size_t eventsBefore = platform().Events().OpenEventCount();
  EXPECT_EQ(images().Run("WatchdogTimer").status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(platform().Protocols().HandlesWith(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID).empty());
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore) << "the timer event of the failed image";
  ASSERT_EQ(statusCodes().Reports().size(), 2u);
  EXPECT_EQ(statusCodes().Reports()[1].value, 0x00010003u);
}

class WatchdogWithoutStatusCodesTest : public WatchdogTest {
 protected:
  WatchdogWithoutStatusCodesTest() : WatchdogTest(fwp::PlatformOptions{.statusCodeProtocol = false}) {}
};

TEST_F(WatchdogWithoutStatusCodesTest, UndeliverableReportsDoNotStopTheWatchdog) {
  ASSERT_EQ(wd_->RegisterHandler(wd_, HandlerA), EFI_SUCCESS);
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 500), EFI_SUCCESS);
  Advance(500);
  // The expiry ignores the result of its report, so the handler and the reset still follow when no
  // status code protocol is there to take it.
  ASSERT_EQ(gCalls.size(), 1u);
  ASSERT_EQ(Resets().size(), 1u);
  EXPECT_EQ(Resets()[0].status, EFI_TIMEOUT);
  EXPECT_TRUE(Codes().empty());
}

// ---- handler registration: every state, observed through an expiry ----

struct Registration {
  EFI_WATCHDOG_TIMER_NOTIFY handler;
  EFI_STATUS expected;
};

// One path through the registration states: the steps run in order on a fresh driver, then a
// single expiry shows which handler was left in place.
struct HandlerCase {
  const char* name;
  std::vector<Registration> steps;
  char calledOnExpiry;  // 'A', 'B', or 0 for none
};

class WatchdogHandlerStates : public WatchdogTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(WatchdogHandlerStates, RegistrationStatusesAndTheHandlerThatRuns) {
  const HandlerCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    // EXPECT rather than ASSERT, so a wrong status at one step still lets the remaining steps and
    // the expiry run.
    EXPECT_EQ(wd_->RegisterHandler(wd_, c.steps[i].handler), c.steps[i].expected) << "step " << i;
  }
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 1000), EFI_SUCCESS);
  Advance(1000);
  if (c.calledOnExpiry == 0) {
    EXPECT_TRUE(gCalls.empty());
  } else {
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].which, c.calledOnExpiry);
  }
  EXPECT_EQ(Resets().size(), 1u) << "the reset follows with or without a handler";
}

// A refused registration must leave the slot as it was, which is why the refusal cases still
// expect 'A'. The driver tests only whether the slot is occupied and does not compare handlers, so
// registering the same one again is refused too.
const HandlerCase kHandlerCases[] = {
    {"NoneRegistered", {}, 0},
    {"NullWhenNoneIsInvalid", {{nullptr, EFI_INVALID_PARAMETER}}, 0},
    {"FirstHandlerRegisters", {{HandlerA, EFI_SUCCESS}}, 'A'},
    {"SecondHandlerIsRefusedAndTheFirstStays", {{HandlerA, EFI_SUCCESS}, {HandlerB, EFI_ALREADY_STARTED}}, 'A'},
    {"SameHandlerTwiceIsRefused", {{HandlerA, EFI_SUCCESS}, {HandlerA, EFI_ALREADY_STARTED}}, 'A'},
    {"NullUnregisters", {{HandlerA, EFI_SUCCESS}, {nullptr, EFI_SUCCESS}}, 0},
    {"NullTwiceIsInvalidTheSecondTime",
     {{HandlerA, EFI_SUCCESS}, {nullptr, EFI_SUCCESS}, {nullptr, EFI_INVALID_PARAMETER}}, 0},
    {"AnotherHandlerAfterUnregistering",
     {{HandlerA, EFI_SUCCESS}, {HandlerB, EFI_ALREADY_STARTED}, {nullptr, EFI_SUCCESS}, {HandlerB, EFI_SUCCESS}},
     'B'},
};

// The case name becomes the test name's suffix, so names must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Watchdog, WatchdogHandlerStates, ::testing::ValuesIn(kHandlerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- expiry ----

TEST_F(WatchdogTest, ExpiryReportsThenCallsTheHandlerWithThePeriodThenResetsCold) {
  ASSERT_EQ(wd_->RegisterHandler(wd_, HandlerA), EFI_SUCCESS);
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 2500), EFI_SUCCESS);
  // One unit short of the period, so the pair of advances pins the expiry to exactly 2500: nothing
  // at 2499, everything at 2500.
  Advance(2499);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_TRUE(Resets().empty());
  Advance(1);

  ASSERT_EQ(Codes().size(), 3u);
  ExpectReport(Codes()[2], 0x40000002, 0x00011003);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].period, 2500u);
  // Two progress codes from the entry plus the error code of this expiry make 3.
  EXPECT_EQ(gCalls[0].statusCodesBefore, 3u) << "the error code comes before the handler";
  EXPECT_EQ(gCalls[0].resetsBefore, 0u) << "the reset comes after the handler";
  EXPECT_EQ(gCalls[0].tpl, TPL_NOTIFY);
  ASSERT_EQ(Resets().size(), 1u);
  EXPECT_EQ(Resets()[0].type, EfiResetCold);
  EXPECT_EQ(Resets()[0].status, EFI_TIMEOUT);
  EXPECT_TRUE(Resets()[0].data.empty());
  EXPECT_EQ(Resets()[0].atTime, 2500u);
  EXPECT_EQ(Period(), 2500u) << "the period last set, not the time left";
}

TEST_F(WatchdogTest, ExpiryWithoutAHandlerReportsAndResets) {
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 10), EFI_SUCCESS);
  Advance(10);
  ASSERT_EQ(Codes().size(), 3u);
  ExpectReport(Codes()[2], 0x40000002, 0x00011003);
  ASSERT_EQ(Resets().size(), 1u);
  EXPECT_EQ(Resets()[0].type, EfiResetCold);
  EXPECT_EQ(Resets()[0].status, EFI_TIMEOUT);
}

TEST_F(WatchdogTest, TheExpiryNotificationRunsAtNotifyLevel) {
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 100), EFI_SUCCESS);
  // A notification runs only when the current TPL is below its own, so at TPL_NOTIFY the expiry
  // stays pending and RestoreTPL lets it run. The period of 100 passes ten times over in 1000
  // units, yet one reset results, because TimerRelative fires once.
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  Advance(1000);
  EXPECT_TRUE(Resets().empty()) << "held while the TPL is at its own level";
  bs()->RestoreTPL(old);
  EXPECT_EQ(Resets().size(), 1u);

  // Armed again because the one-shot timer is spent. This works only because the platform records
  // the reset and returns.
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 100), EFI_SUCCESS);
  old = bs()->RaiseTPL(TPL_CALLBACK);
  Advance(100);
  EXPECT_EQ(Resets().size(), 2u) << "runs above TPL_CALLBACK";
  bs()->RestoreTPL(old);
}

// ---- arming ----

TEST_F(WatchdogTest, EverySetTimerPeriodRestartsTheFullCountdown) {
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 100), EFI_SUCCESS);
  Advance(60);
  // Set at time 60, this moves the deadline from 100 to 160. The next advance reaches 120, past
  // the old deadline without a reset, and the last 40 units reach 160.
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 100), EFI_SUCCESS);
  Advance(60);
  EXPECT_TRUE(Resets().empty());
  Advance(40);
  ASSERT_EQ(Resets().size(), 1u);
  EXPECT_EQ(Resets()[0].atTime, 160u);
}

TEST_F(WatchdogTest, PeriodZeroCancelsTheCountdown) {
  ASSERT_EQ(wd_->RegisterHandler(wd_, HandlerA), EFI_SUCCESS);
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 1000), EFI_SUCCESS);
  Advance(500);
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, 0), EFI_SUCCESS);
  EXPECT_EQ(Period(), 0u);
  EXPECT_EQ(platform().Events().ArmedTimerCount(), 0u);
  Advance(1000ull * 10000000);
  EXPECT_TRUE(Resets().empty());
  EXPECT_TRUE(gCalls.empty());
  // The two are the entry's progress codes.
  EXPECT_EQ(Codes().size(), 2u) << "no expiry code";
}

TEST_F(WatchdogTest, FiveMinutesReadsBackUnchangedAtAnyLaterMoment) {
  // 3000000000 units of 100 ns are 300 seconds.
  constexpr UINT64 kFiveMinutes = 3000000000ull;
  ASSERT_EQ(wd_->SetTimerPeriod(wd_, kFiveMinutes), EFI_SUCCESS);
  EXPECT_EQ(Period(), kFiveMinutes);
  Advance(1000000000ull);
  EXPECT_EQ(Period(), kFiveMinutes);
  // 1000000000 + 1999999999 = 2999999999, one unit before the expiry.
  Advance(1999999999ull);
  EXPECT_EQ(Period(), kFiveMinutes);
  EXPECT_TRUE(Resets().empty());
  Advance(1);
  ASSERT_EQ(Resets().size(), 1u);
  EXPECT_EQ(Resets()[0].atTime, kFiveMinutes);
  EXPECT_EQ(Period(), kFiveMinutes);
}

TEST_F(WatchdogTest, ATimerFailureIsReturnedAndThePeriodIsStillKept) {
  platform().Faults().FailService("SetTimer", EFI_DEVICE_ERROR);
  EXPECT_EQ(wd_->SetTimerPeriod(wd_, 4242), EFI_DEVICE_ERROR);
  // The driver stores the period before it calls SetTimer, so the value reads back although no
  // countdown is running.
  EXPECT_EQ(Period(), 4242u);
  Advance(10000);
  EXPECT_TRUE(Resets().empty()) << "the timer was never set";
}

TEST_F(WatchdogTest, GetTimerPeriodWithoutAnOutputIsInvalid) {
  EXPECT_EQ(wd_->GetTimerPeriod(wd_, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
