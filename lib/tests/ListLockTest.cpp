/*
 * Checks the circular doubly linked list and the lock that works by raising the task priority
 * level. The list tests link nodes on the stack and read their pointers directly. The lock tests
 * compare the platform's current level with the level and hold count stored in the lock, so
 * acquire and release must come in pairs for the level to return to where it began.
 */
#include "LibTest.h"

namespace fwp::testing {
namespace {

using ListTest = LibTest;

TEST_F(ListTest, InsertTailKeepsOrderAndRemoveUnlinks) {
  ListLink head, a, b;
  EXPECT_EQ(ListInitialize(&head), &head);
  EXPECT_TRUE(ListIsEmpty(&head));
  ListInsertTail(&head, &a);
  ListInsertTail(&head, &b);
  EXPECT_EQ(head.Next, &a);
  EXPECT_EQ(a.Next, &b);
  EXPECT_EQ(b.Next, &head);
  EXPECT_EQ(head.Prev, &b);
  EXPECT_EQ(b.Prev, &a);
  ListRemove(&a);
  EXPECT_EQ(head.Next, &b);
  EXPECT_EQ(b.Prev, &head);
  // The removed link keeps its pointers, so a walk that removes as it goes can continue.
  EXPECT_EQ(a.Next, &b);
  EXPECT_EQ(a.Prev, &head);
  ListRemove(&b);
  EXPECT_TRUE(ListIsEmpty(&head));
}

TEST_F(ListTest, RecordFromFieldFindsTheEnclosingRecord) {
  // The link sits behind other fields so that its offset is not zero. RecordFromField has to
  // subtract that offset to get back to the record.
  struct Record {
    UINT32 Signature;
    UINT64 Value;
    ListLink Link;
  } record{};
  EXPECT_EQ(RecordFromField<Record>(&record.Link, offsetof(Record, Link)), &record);
}

using TplLockTest = LibTest;

TEST_F(TplLockTest, HoldingTheLockMeansRunningAtItsLevel) {
  TplLock lock;
  EXPECT_EQ(TplLockInitialize(&lock, TPL_NOTIFY), &lock);
  EXPECT_EQ(lock.HoldCount, 0u);
  EXPECT_EQ(TplLockAcquire(&lock), EFI_SUCCESS);
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(lock.SavedTpl, TPL_APPLICATION);
  EXPECT_EQ(lock.HoldCount, 1u);
  TplLockRelease(&lock);
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(lock.HoldCount, 0u);
}

TEST_F(TplLockTest, ASecondAcquisitionIsDeniedAndLeavesTheLevel) {
  TplLock lock;
  TplLockInitialize(&lock, TPL_CALLBACK);
  ASSERT_EQ(TplLockAcquire(&lock), EFI_SUCCESS);
  // Raising the level by hand makes it differ from the one saved at the first acquisition. If the
  // denied attempt saved the level again, the later release would return to TPL_NOTIFY instead of
  // TPL_APPLICATION.
  EFI_TPL outer = bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(TplLockAcquire(&lock), EFI_ACCESS_DENIED);
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(lock.SavedTpl, TPL_APPLICATION);
  // Levels are undone in reverse order, so this inner raise ends before the lock is released.
  bs()->RestoreTPL(outer);
  TplLockRelease(&lock);
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_APPLICATION);
}

int callbackRuns = 0;
VOID EFIAPI CountRun(EFI_EVENT, VOID*) { ++callbackRuns; }

TEST_F(TplLockTest, NotificationsAtOrBelowTheLockLevelWaitForTheRelease) {
  EFI_EVENT event;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountRun, nullptr, &event), EFI_SUCCESS);
  TplLock lock;
  TplLockInitialize(&lock, TPL_NOTIFY);
  TplLockAcquire(&lock);
  // The event notifies at TPL_CALLBACK, below the lock's TPL_NOTIFY, so the signal leaves it
  // pending. Lowering the level in the release is what runs it.
  bs()->SignalEvent(event);
  EXPECT_EQ(callbackRuns, 0);
  TplLockRelease(&lock);
  EXPECT_EQ(callbackRuns, 1);
}

}  // namespace
}  // namespace fwp::testing
