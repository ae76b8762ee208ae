/*
 * Checks event notification, priority levels, timers and waiting against a virtual clock that the
 * tests move through Advance, Stall and WaitForEvent. Notifications land in Record, which writes
 * the note's name and the level it ran at into the journal. The fixture points the journal at its
 * own log, so a test can compare both the order and the level of calls as strings such as
 * "notify@16".
 */
#include <string>
#include <vector>

#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

// The callback's context is already taken by the Note, so Record reaches the log through this
// pointer. The fixture's constructor sets it before a test can signal anything.
std::vector<std::string>* journal = nullptr;

struct Note {
  const char* name;
};

VOID EFIAPI Record(EFI_EVENT, VOID* context) {
  Note* note = static_cast<Note*>(context);
  journal->push_back(std::string(note->name) + "@" +
                     std::to_string(Platform::Current().Events().CurrentTpl()));
}

class EventsTest : public PlatformTest {
 protected:
  EventsTest() { journal = &log; }
  // The note is handed over by address as the callback context, so it has to stay alive for as
  // long as the event can fire.
  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, Note* note) {
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs()->CreateEvent(type, tpl, Record, note, &e), EFI_SUCCESS);
    return e;
  }
  std::vector<std::string> log;
};

TEST_F(EventsTest, PendingNotificationsRunHighestLevelFirstWhenTheLevelDrops) {
  Note a{"callback-1"}, b{"notify"}, c{"callback-2"};
  EFI_EVENT e1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &a);
  EFI_EVENT e2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &b);
  EFI_EVENT e3 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &c);
  // At the highest level none of the three can run, so they queue until RestoreTPL. Level 16 then
  // goes before both entries at level 8, and those two keep the order in which they were
  // signalled.
  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  bs()->SignalEvent(e1);
  bs()->SignalEvent(e2);
  bs()->SignalEvent(e3);
  bs()->SignalEvent(e1);  // already pending: runs once
  EXPECT_TRUE(log.empty());
  bs()->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<std::string>{"notify@16", "callback-1@8", "callback-2@8"}));
}

TEST_F(EventsTest, ANotificationRunsAtOnceWhenTheCurrentLevelIsBelowIt) {
  Note n{"n"};
  EFI_EVENT e = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &n);
  bs()->SignalEvent(e);
  EXPECT_EQ(log, std::vector<std::string>{"n@8"});
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  bs()->SignalEvent(e);  // not below: waits
  EXPECT_EQ(log.size(), 1u);
  bs()->RestoreTPL(old);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(EventsTest, CheckEventRunsWaitNotificationsAndConsumesTheSignal) {
  Note n{"wait"};
  EFI_EVENT wait = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, &n);
  // Checking an unsignalled wait event runs its notification first. Record does not signal the
  // event, so the answer is still not ready.
  EXPECT_EQ(bs()->CheckEvent(wait), EFI_NOT_READY);
  EXPECT_EQ(log, std::vector<std::string>{"wait@16"});
  bs()->SignalEvent(wait);
  EXPECT_EQ(bs()->CheckEvent(wait), EFI_SUCCESS);
  // The successful check above cleared the signal, so one signal satisfies one check.
  EXPECT_EQ(bs()->CheckEvent(wait), EFI_NOT_READY);
  Note s{"signal"};
  EXPECT_EQ(bs()->CheckEvent(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &s)), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, CreateEventRefusesBadCombinations) {
  EFI_EVENT e;
  EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Record, nullptr, &e),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, Record, nullptr, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Without a notify flag neither a function nor a valid level is needed, so level 0 and a null
  // function pass.
  EXPECT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &e), EFI_SUCCESS);
}

TEST_F(EventsTest, TimersFireOnTheVirtualClock) {
  Note once{"relative"}, tick{"periodic"};
  EFI_EVENT relative = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &once);
  EFI_EVENT periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &tick);
  ASSERT_EQ(bs()->SetTimer(relative, TimerRelative, 25), EFI_SUCCESS);
  ASSERT_EQ(bs()->SetTimer(periodic, TimerPeriodic, 10), EFI_SUCCESS);
  platform().Events().Advance(9);
  EXPECT_TRUE(log.empty());
  platform().Events().Advance(1);  // t = 10
  EXPECT_EQ(log, std::vector<std::string>{"periodic@16"});
  // One call crosses three due times and delivers them in time order, 20, 25, 30, so the relative
  // note lands between two periodic ones.
  platform().Events().Advance(20);  // t = 30: periodic at 20 and 30, relative at 25
  EXPECT_EQ(log, (std::vector<std::string>{"periodic@16", "periodic@16", "relative@8", "periodic@16"}));
  ASSERT_EQ(bs()->SetTimer(periodic, TimerCancel, 0), EFI_SUCCESS);
  platform().Events().Advance(100);
  EXPECT_EQ(log.size(), 4u);
  // This event lacks EVT_TIMER, so it cannot be armed.
  EXPECT_EQ(bs()->SetTimer(Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &once), TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, StallAdvancesTheClockInMicroseconds) {
  Note n{"t"};
  EFI_EVENT timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &n);
  // Timer units are 100 ns, so 10000 units are 1000 microseconds. Stall(999) reaches 9990 and
  // leaves the timer 10 units short.
  bs()->SetTimer(timer, TimerRelative, 10000);  // 1 ms
  bs()->Stall(999);
  EXPECT_TRUE(log.empty());
  bs()->Stall(1);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(platform().Events().Now(), 10000u);
}

TEST_F(EventsTest, WaitForEventAdvancesToTheNextTimer) {
  EFI_EVENT timer;
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  bs()->SetTimer(timer, TimerRelative, 5000000);
  UINTN index = 99;
  EXPECT_EQ(bs()->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(platform().Events().Now(), 5000000u);
  // With nothing that could ever become ready, the hosted core says so instead of hanging.
  EXPECT_EQ(bs()->WaitForEvent(1, &timer, &index), EFI_NOT_READY);
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  // Waiting is allowed at application level only, so the raised level is refused before readiness
  // matters.
  EXPECT_EQ(bs()->WaitForEvent(1, &timer, &index), EFI_UNSUPPORTED);
  bs()->RestoreTPL(old);
}

TEST_F(EventsTest, AClosedEventNeitherFiresNorValidates) {
  Note n{"closed"};
  EFI_EVENT e = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &n);
  bs()->SetTimer(e, TimerPeriodic, 10);
  // TPL_NOTIFY holds back the TPL_CALLBACK notification, so the event is closed while its call is
  // still queued. CloseEvent has to drop that call as well as stop the timer.
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  platform().Events().Advance(10);  // queued
  EXPECT_EQ(bs()->CloseEvent(e), EFI_SUCCESS);
  bs()->RestoreTPL(old);
  platform().Events().Advance(100);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(bs()->SignalEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->CloseEvent(e), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace fwp::testing
