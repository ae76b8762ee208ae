// The data hub's log: record bytes, numbering, reading without a filter, failures and the lock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/testing/DataHubFixture.h"

namespace fwp::testing {
namespace {

// These tests drive the hub through its protocol and judge it by what can be read back: record
// bytes, counts, filter signals, pool blocks and the current TPL. They start the hub, arrange a
// fault or a registration, log, and compare the log with what should have survived. Faults meant
// for a log call are armed after the start and any registration, while those that shape the start
// come before it. The lock tests replace GetTime with a hook, so that code runs in the middle of
// an outer LogData and meets the lock that call holds.
class DataHubTest : public DataHubFixture {};

// Builds the record field by field instead of through the header struct, so a wrong offset or
// padding in the struct cannot hide. The fixed part adds up to 2 + 2 + 4 + 16 + 16 + 8 + 16 + 8 =
// 72 bytes, the header size written below.
std::vector<uint8_t> ExpectedRecord(const EFI_GUID& guid, UINT64 recordClass, const EFI_TIME& time, UINT64 count,
                                    const std::vector<uint8_t>& data) {
  Bytes b;
  b.U16(0x0100);
  b.U16(72);
  // The record size covers header and raw data, so seven data bytes give 79 and none gives 72.
  b.U32(72 + data.size());
  b.Guid(guid);
  b.Guid(kProducerGuid);
  b.U64(recordClass);
  b.Time(time);
  b.U64(count);
  b.v.insert(b.v.end(), data.begin(), data.end());
  return b.v;
}

TEST_F(DataHubTest, RecordsAreHeaderThenRawDataByteForByte) {
  StartHub();
  platform().Events().Advance(12345678);  // a time with seconds and nanoseconds in it
  // The high count fills the upper 32 bits and the low half starts at 0, so this is the number of
  // the first record logged.
  const UINT64 high = UINT64{platform().HighMonotonicCount()} << 32;
  struct Case {
    UINT64 recordClass;
    std::vector<uint8_t> data;
    const EFI_GUID* guid;
  };
  std::vector<uint8_t> big(300);
  // The cast keeps the low byte: index 37 gives 259, stored as 3.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // The reads below use no filter, so each class needs one of the low four bits. The last one also
  // sets bit 63, which shows that the whole 64-bit class is stored.
  const std::vector<Case> cases = {
      {EFI_DATA_RECORD_CLASS_DEBUG, {}, &kRecordGuidA},
      {EFI_DATA_RECORD_CLASS_ERROR, {0x5A}, &kRecordGuidB},
      {EFI_DATA_RECORD_CLASS_DATA, {1, 2, 3, 4, 5, 6, 7}, &kRecordGuidA},
      {0x8000000000000008ull, big, &kRecordGuidB},
  };
  UINT64 count = high;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    auto before = Snapshot();
    ASSERT_EQ(Log(c.recordClass, c.data, *c.guid), EFI_SUCCESS);
    EXPECT_EQ(Snapshot().poolBlocks, before.poolBlocks + 1) << "one pool block per record";
    // GetNextRecord overwrites the count it is given, so it gets a copy and count stays available
    // for the comparison.
    UINT64 at = count;
    EFI_DATA_RECORD_HEADER* record = nullptr;
    ASSERT_EQ(hub()->GetNextRecord(hub(), &at, nullptr, &record), EFI_SUCCESS);
    // The expected time is taken after the log call, so this holds only while the clock stands
    // still between the two.
    EXPECT_TRUE(SameBytes(ExpectedRecord(*c.guid, c.recordClass, platform().CurrentTime(), count, c.data), record,
                          record->RecordSize));
    ++count;
  }
}

// A clock failure must not lose the record: LogData still succeeds, and the 16 time bytes are zero
// instead of leftover memory. The size is 72 + 1 = 73.
TEST_F(DataHubTest, FailingGetTimeLeavesAZeroLogTime) {
  StartHub();
  platform().Faults().FailService("GetTime", EFI_DEVICE_ERROR);
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG, {9}), EFI_SUCCESS);
  auto records = ReadAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(SameBytes(std::vector<uint8_t>(16, 0), &records[0]->LogTime, 16));
  EXPECT_EQ(records[0]->RecordSize, 73u);
}

// One way the platform can answer the request for a high count, with the number the first record
// must then carry.
struct NumberingCase {
  const char* name;
  bool highCountFails;
  UINT64 first;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.name; }

class DataHubNumbering : public DataHubTest, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(DataHubNumbering, CountsAreConsecutiveAndReadsWalkEveryRecordOnce) {
  const NumberingCase& c = GetParam();
  // Either arrangement must precede StartHub, because the hub asks for its high count while
  // starting. With four values used up, the first record is numbered 5 << 32, or 0x500000000.
  if (c.highCountFails) {
    platform().Faults().FailService("GetNextHighMonotonicCount", EFI_UNSUPPORTED);
  } else {
    UINT32 discard;
    for (int i = 0; i < 4; ++i) rt()->GetNextHighMonotonicCount(&discard);  // the hub's call returns 5
  }
  StartHub();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG, {static_cast<uint8_t>(i)}), EFI_SUCCESS);

  // Zero on input asks for the first record. Each read leaves the number of the following record
  // here, ready for the next call, and 0 after the last one.
  UINT64 count = 0;
  std::vector<UINT64> logged, returned;
  for (int i = 0; i < 3; ++i) {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    ASSERT_EQ(hub()->GetNextRecord(hub(), &count, nullptr, &record), EFI_SUCCESS);
    logged.push_back(record->LogMonotonicCount);
    returned.push_back(count);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(record)[record->HeaderSize], i);
  }
  EXPECT_EQ(logged, (std::vector<UINT64>{c.first, c.first + 1, c.first + 2}));
  // When the high count fails, the records are 0, 1 and 2 and the returned counts 1, 2 and 0. The
  // final 0 means the end, although the first record has that number too.
  EXPECT_EQ(returned, (std::vector<UINT64>{c.first + 1, c.first + 2, 0}));
}

INSTANTIATE_TEST_SUITE_P(Numbering, DataHubNumbering,
                         ::testing::Values(NumberingCase{"HighCountFive", false, (UINT64{5} << 32)},
                                           NumberingCase{"HighCountFails", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataHubTest, ReadsWithoutAFilterSeeOnlyTheFourClassesInLogOrder) {
  StartHub();
  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* record = nullptr;
  EXPECT_EQ(hub()->GetNextRecord(hub(), &count, nullptr, &record), EFI_NOT_FOUND) << "empty hub";

  // A record is visible if its class has any of the low four bits set. 0x10 and 0x30 have none and
  // are skipped, while 0x11 passes through its 0x1 bit.
  const std::vector<UINT64> classes = {0x10, 0x1, 0x8, 0x30, 0x4, 0x2, 0x11};
  for (UINT64 c : classes) ASSERT_EQ(Log(c), EFI_SUCCESS);
  std::vector<UINT64> seen;
  for (auto* r : ReadAll()) seen.push_back(r->DataRecordClass);
  EXPECT_EQ(seen, (std::vector<UINT64>{0x1, 0x8, 0x4, 0x2, 0x11}));

  // A count no record carries, or one of a record outside the classes: nothing, count kept.
  const UINT64 first = UINT64{platform().HighMonotonicCount()} << 32;
  // In the list above, first + 0 is the 0x10 record and first + 3 the 0x30 one, both stored but
  // not visible; first + 100 was never logged.
  for (UINT64 missing : {first + 100, first + 0, first + 3}) {
    count = missing;
    EXPECT_EQ(hub()->GetNextRecord(hub(), &count, nullptr, &record), EFI_NOT_FOUND);
    EXPECT_EQ(count, missing);
  }
}

TEST_F(DataHubTest, PoolExhaustionLogsNothingAndKeepsTheCounter) {
  StartHub();
  FilterProbe& probe = Register(0);
  // Armed only now because registering a filter allocates as well and would otherwise take the
  // failure.
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG, {1, 2}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(probe.signals, 1) << "only the registration signalled it";
  EXPECT_TRUE(ReadAll().empty());
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  ASSERT_EQ(ReadAll().size(), 1u);
  // The failed call used up no number, so this record still gets the very first one, with a low
  // half of 0.
  EXPECT_EQ(ReadAll()[0]->LogMonotonicCount, UINT64{platform().HighMonotonicCount()} << 32);
}

TEST_F(DataHubTest, RawDataTooLargeForOneBlockIsRefusedBeforeAnythingIsCopied) {
  StartHub();
  FilterProbe& probe = Register(0);
  // Only 16 bytes stand behind sizes of almost 4 GiB, so a copy started before the refusal would
  // run far past the buffer.
  uint8_t small[16] = {};
  // 72 + size wraps to 0; entry + header + size wraps to 0; the largest size; one the pool refuses.
  for (UINT32 size : {0xFFFFFFB8u, 0xFFFFFFA8u, 0xFFFFFFFFu, 0xFFFFFFA7u}) {
    SCOPED_TRACE(size);
    auto before = Snapshot();
    // LogData is called directly so that the size can differ from the real buffer. Header and
    // entry take 88 bytes: 0xFFFFFFA8 + 88 wraps to 0, while 0xFFFFFFA7 + 88 is 0xFFFFFFFF, which
    // still fits, leaving the refusal to the pool.
    EXPECT_EQ(hub()->LogData(hub(), &kRecordGuidA, &kProducerGuid, EFI_DATA_RECORD_CLASS_DEBUG, small, size),
              EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Snapshot(), before);
  }
  EXPECT_EQ(probe.signals, 1);
  EXPECT_TRUE(ReadAll().empty());
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  EXPECT_EQ(ReadAll()[0]->LogMonotonicCount, UINT64{platform().HighMonotonicCount()} << 32);
}

TEST_F(DataHubTest, EntryPointReturnsTheInstallationStatus) {
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  // The image is run directly to get at its entry point status, which must be the error of the
  // failed installation.
  ImageRecord& image = images().Run("DataHubService");
  EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID), nullptr);
}

// ---- the lock ----

// Stands in for the runtime services' GetTime, which the hub calls while it holds its lock, to
// run code "inside" the locked section the way an interrupt-level producer would.
std::function<void()> insideLockedSection;
EFI_STATUS EFIAPI GetTimeHook(EFI_TIME* time, EFI_TIME_CAPABILITIES*) {
  std::memset(time, 0, sizeof *time);
  time->Year = 2026;
  if (insideLockedSection) {
    // The action is taken out and the variable cleared before the call, so it runs once even if it
    // logs and gets back here. The explicit reset is needed because a moved-from std::function has
    // an unspecified value.
    auto action = std::move(insideLockedSection);
    insideLockedSection = nullptr;
    action();
  }
  return EFI_SUCCESS;
}

TEST_F(DataHubTest, LoggingWhileTheLockIsHeldFailsWithoutLoggingOrSignalling) {
  StartHub();
  FilterProbe& probe = Register(0);
  rt()->GetTime = GetTimeHook;
  EFI_STATUS inner = EFI_SUCCESS;
  EFI_TPL tplInside = 0;
  // Runs in the outer LogData after it has taken the lock, so the inner Log finds it held and must
  // return instead of waiting for a holder that cannot proceed.
  insideLockedSection = [&] {
    tplInside = platform().Events().CurrentTpl();
    inner = Log(EFI_DATA_RECORD_CLASS_ERROR);
  };
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  EXPECT_EQ(tplInside, TPL_NOTIFY);
  EXPECT_EQ(inner, EFI_ACCESS_DENIED);
  auto records = ReadAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->DataRecordClass, EFI_DATA_RECORD_CLASS_DEBUG);
  EXPECT_EQ(probe.signals, 2) << "registration, then the one record";
  // The refused inner call and the outer release together must bring the level back to where the
  // test started.
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(DataHubTest, FilterChangesFromInsideTheLockedSectionAreRefusedAndTheLockSurvives) {
  StartHub();
  FilterProbe& registered = Register(0);
  FilterProbe& newcomer = NewProbe();
  rt()->GetTime = GetTimeHook;
  EFI_STATUS registerInside = EFI_SUCCESS;
  EFI_STATUS unregisterInside = EFI_SUCCESS;
  // Taken after both probes exist, so the difference counts only what the outer log and the
  // refused calls leave behind.
  auto before = Snapshot();
  insideLockedSection = [&] {
    registerInside = hub()->RegisterFilterDriver(hub(), newcomer.event, TPL_CALLBACK, 0, nullptr);
    unregisterInside = hub()->UnregisterFilterDriver(hub(), registered.event);
  };
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  EXPECT_EQ(registerInside, EFI_ACCESS_DENIED);
  EXPECT_EQ(unregisterInside, EFI_ACCESS_DENIED);
  EXPECT_EQ(Snapshot().poolBlocks, before.poolBlocks + 1) << "the record only; the refused block was freed";
  EXPECT_EQ(newcomer.signals, 0);
  EXPECT_EQ(registered.signals, 2);
  // The outer holder's release is the only one: the lock is free again, and stays usable.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  // Two signals so far plus one for each of the two logs; the refused unregistration left this
  // filter in place.
  EXPECT_EQ(registered.signals, 4);
  EXPECT_EQ(platform().Events().CurrentTpl(), TPL_APPLICATION);
}

TEST_F(DataHubTest, ANotifyLevelNotificationQueuedUnderTheLockLogsOnceItIsReleased) {
  StartHub();
  FilterProbe& reader = Register(0, nullptr, TPL_CALLBACK, /*readAtSignal=*/true);
  // A notification at TPL_NOTIFY signalled from inside the locked section cannot run there; it
  // runs as the lock is released, and its own LogData then succeeds.
  EFI_STATUS notified = EFI_NOT_STARTED;
  // An event notification is a plain function with one context pointer, so the lambda cannot
  // capture and gets its test and result through this struct.
  struct Context {
    DataHubTest* test;
    EFI_STATUS* status;
  } context{this, &notified};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(
                EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                [](EFI_EVENT, VOID* p) {
                  auto* c = static_cast<Context*>(p);
                  *c->status = c->test->Log(EFI_DATA_RECORD_CLASS_ERROR, {0xEE});
                },
                &context, &event),
            EFI_SUCCESS);
  rt()->GetTime = GetTimeHook;
  insideLockedSection = [&] {
    // The event is at TPL_NOTIFY, the level the lock already runs at, so it stays pending until
    // the level drops. The lock must be free by then, or the notification's LogData would be
    // denied.
    bs()->SignalEvent(event);
    EXPECT_EQ(notified, EFI_NOT_STARTED) << "ran while the lock was held";
  };
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG, {0xDD}), EFI_SUCCESS);
  EXPECT_EQ(notified, EFI_SUCCESS);

  auto records = ReadAll();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->DataRecordClass, EFI_DATA_RECORD_CLASS_DEBUG);
  EXPECT_EQ(records[1]->DataRecordClass, EFI_DATA_RECORD_CLASS_ERROR);
  EXPECT_EQ(records[1]->LogMonotonicCount, records[0]->LogMonotonicCount + 1);
  // Compares the records handed over, not the number of signals: both arrive once and in log
  // order, however the notifications were merged.
  EXPECT_EQ(reader.handed, (std::vector<UINT64>{records[0]->LogMonotonicCount, records[1]->LogMonotonicCount}));
}

TEST_F(DataHubTest, FiltersRunAtTheirOwnLevelAfterLogDataAndMayLogAndRead) {
  StartHub();
  FilterProbe& callbackFilter = Register(EFI_DATA_RECORD_CLASS_DEBUG);
  // A filter at TPL_NOTIFY that reads and logs from its notification, into a class it does not
  // itself receive.
  FilterProbe& notifyFilter = Register(EFI_DATA_RECORD_CLASS_DEBUG, nullptr, TPL_NOTIFY, /*readAtSignal=*/true);
  std::vector<EFI_STATUS> loggedFromFilter;
  // Set after registration, so the signal given there logs nothing. The DATA class does not match
  // this filter's DEBUG mask, which keeps the action from triggering itself without end.
  notifyFilter.action = [&](FilterProbe&) { loggedFromFilter.push_back(Log(EFI_DATA_RECORD_CLASS_DATA)); };
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  EXPECT_EQ(loggedFromFilter, (std::vector<EFI_STATUS>{EFI_SUCCESS}));
  EXPECT_EQ(notifyFilter.handed.size(), 1u);
  EXPECT_EQ(callbackFilter.signals, 2);
  EXPECT_EQ(ReadAll().size(), 2u);

  // From inside a test notification at TPL_NOTIFY: the log succeeds at once, the TPL_CALLBACK
  // filter runs only when that notification has returned.
  int signalsInside = -1;
  EFI_STATUS inside = EFI_NOT_STARTED;
  struct Context {
    DataHubTest* test;
    FilterProbe* filter;
    int* signals;
    EFI_STATUS* status;
  } context{this, &callbackFilter, &signalsInside, &inside};
  EFI_EVENT event = nullptr;
  // Without this the filter would log another DATA record for the next DEBUG one, and the final
  // count of three would be off.
  notifyFilter.action = nullptr;
  ASSERT_EQ(bs()->CreateEvent(
                EVT_NOTIFY_SIGNAL, TPL_NOTIFY,
                [](EFI_EVENT, VOID* p) {
                  auto* c = static_cast<Context*>(p);
                  *c->status = c->test->Log(EFI_DATA_RECORD_CLASS_DEBUG);
                  *c->signals = c->filter->signals;
                },
                &context, &event),
            EFI_SUCCESS);
  bs()->SignalEvent(event);
  EXPECT_EQ(inside, EFI_SUCCESS);
  // Still the count from before: the TPL_CALLBACK filter is pending while the TPL_NOTIFY
  // notification runs, and reaches 3 once that returns.
  EXPECT_EQ(signalsInside, 2);
  EXPECT_EQ(callbackFilter.signals, 3);
  EXPECT_EQ(notifyFilter.handed.size(), 2u);
  EXPECT_EQ(ReadAll().size(), 3u);
}

}  // namespace
}  // namespace fwp::testing
