// Filter drivers of the data hub: which records signal them, what their reads return, where a
// filter resumes (with either numbering), registration and unregistration.
#include <gtest/gtest.h>

#include "platform/testing/DataHubFixture.h"

namespace fwp::testing {
namespace {

class FilterDriverTest : public DataHubFixture {};

constexpr EFI_GUID kZeroGuid = {};

struct LoggedRecord {
  UINT64 recordClass;
  const EFI_GUID* guid;
};

struct SignalCase {
  const char* name;
  UINT64 filterClass;
  const EFI_GUID* filterGuid;  // null: none given
  std::vector<LoggedRecord> records;
  int expectedSignals;  // besides the one at registration
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class FilterSignals : public FilterDriverTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FilterSignals, AFilterIsSignalledOncePerRecordOfItsClassesAndGuid) {
  const SignalCase& c = GetParam();
  StartHub();
  FilterProbe& probe = Register(c.filterClass, c.filterGuid);
  EXPECT_EQ(probe.signals, 1) << "signalled at registration";
  for (const LoggedRecord& r : c.records) ASSERT_EQ(Log(r.recordClass, {}, *r.guid), EFI_SUCCESS);
  EXPECT_EQ(probe.signals, 1 + c.expectedSignals);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, FilterSignals,
    ::testing::Values(
        SignalCase{"ClassZeroMeansAllFour", 0, nullptr, {{0x1, &kRecordGuidA}, {0x8, &kRecordGuidB}, {0x10, &kRecordGuidA}, {0x4, &kRecordGuidA}}, 3},
        SignalCase{"ErrorOnly", 0x2, nullptr, {{0x1, &kRecordGuidA}, {0x2, &kRecordGuidB}, {0x3, &kRecordGuidA}, {0x10, &kRecordGuidA}}, 2},
        SignalCase{"ZeroGuidIsAnyGuid", 0xF, &kZeroGuid, {{0x1, &kRecordGuidA}, {0x2, &kRecordGuidB}}, 2},
        SignalCase{"GuidMustMatch", 0xF, &kRecordGuidA, {{0x1, &kRecordGuidA}, {0x1, &kRecordGuidB}, {0x10, &kRecordGuidA}, {0x2, &kRecordGuidA}}, 2},
        SignalCase{"ClassAndGuidBothMatter", 0x1, &kRecordGuidB, {{0x2, &kRecordGuidB}, {0x1, &kRecordGuidA}, {0x1, &kRecordGuidB}}, 1},
        SignalCase{"AClassBeyondTheFourWhenAskedFor", 0x10, nullptr, {{0x10, &kRecordGuidA}, {0x1, &kRecordGuidA}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterDriverTest, AGuidFilterReadsEveryRecordOfItsClassesWhateverTheirGuid) {
  StartHub();
  FilterProbe& probe = Register(EFI_DATA_RECORD_CLASS_DEBUG, &kRecordGuidA);
  ASSERT_EQ(Log(0x1, {}, kRecordGuidA), EFI_SUCCESS);
  ASSERT_EQ(Log(0x1, {}, kRecordGuidB), EFI_SUCCESS);
  ASSERT_EQ(Log(0x2, {}, kRecordGuidA), EFI_SUCCESS);
  EXPECT_EQ(probe.signals, 2);
  EXPECT_EQ(probe.ReadNew(), 2u);
  const UINT64 first = UINT64{platform().HighMonotonicCount()} << 32;
  EXPECT_EQ(probe.handed, (std::vector<UINT64>{first, first + 1}));
}

// A filter that reads from 0 at every signal until the count comes back 0 gets each matching
// record exactly once: with counts carrying the high word, and with counts from 0 when the
// platform has no high count (the first record is then numbered 0).
struct ReaderCase {
  const char* name;
  bool highCountFails;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class FilterReader : public FilterDriverTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(FilterReader, AFilterReadingAtEverySignalGetsEachMatchingRecordOnce) {
  if (GetParam().highCountFails) platform().Faults().FailService("GetNextHighMonotonicCount", EFI_UNSUPPORTED);
  StartHub();
  std::vector<UINT64> expected;
  auto log = [&](UINT64 recordClass) {
    ASSERT_EQ(Log(recordClass), EFI_SUCCESS);
    if ((recordClass & EFI_DATA_RECORD_CLASS_DEBUG) != 0) expected.push_back(ReadAll().back()->LogMonotonicCount);
  };
  // Before the filter exists: it reads these at its registration signal. The only one it gets is
  // the first record logged, which without a high count is numbered 0.
  log(0x1);
  log(0x8);
  FilterProbe& reader = Register(EFI_DATA_RECORD_CLASS_DEBUG, nullptr, TPL_CALLBACK, /*readAtSignal=*/true);
  EXPECT_EQ(reader.handed, expected);
  // One at a time, with records it does not match in between.
  log(0x8);
  log(0x1);
  log(0x4);
  log(0x1);
  log(0x1);
  // A burst while the filter cannot run: one notification reads all of it.
  int signalsBefore = reader.signals;
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  log(0x1);
  log(0x2);
  log(0x1);
  bs()->RestoreTPL(old);
  EXPECT_EQ(reader.signals, signalsBefore + 1);
  // A signal with nothing new for it (registration of another filter does not count; a record
  // of another class does not signal it, so signal it directly).
  bs()->SignalEvent(reader.event);
  EXPECT_EQ(reader.endings.back(), EFI_NOT_FOUND);

  EXPECT_EQ(reader.handed, expected);
}

INSTANTIATE_TEST_SUITE_P(Numbering, FilterReader,
                         ::testing::Values(ReaderCase{"HighCountAvailable", false},
                                           ReaderCase{"HighCountFails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FilterReader, AFilterResumesAfterTheLastRecordItWasHanded) {
  if (GetParam().highCountFails) platform().Faults().FailService("GetNextHighMonotonicCount", EFI_UNSUPPORTED);
  StartHub();
  FilterProbe& probe = Register(EFI_DATA_RECORD_CLASS_DEBUG);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Log(0x1), EFI_SUCCESS);
  const UINT64 first = ReadAll().front()->LogMonotonicCount;

  auto readOne = [&](UINT64 start, UINT64* next) {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    *next = start;
    EFI_STATUS status = hub()->GetNextRecord(hub(), next, &probe.event, &record);
    return EFI_ERROR(status) ? ~UINT64{0} : record->LogMonotonicCount;
  };
  UINT64 next = 0;
  // It stops after one record; the next read from 0 gives the following one, not the first again.
  EXPECT_EQ(readOne(0, &next), first);
  EXPECT_EQ(next, first + 1);
  EXPECT_EQ(readOne(0, &next), first + 1);
  // A non-zero count returns that record even when already handed, and moves the position.
  EXPECT_EQ(readOne(first + 1, &next), first + 1);
  EXPECT_EQ(readOne(first + 3, &next), first + 3);
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(readOne(first + 2, &next), first + 2);
  EXPECT_EQ(readOne(0, &next), first + 3);
  // Nothing newer: not found, and the caller's count is 0.
  EFI_DATA_RECORD_HEADER* record = nullptr;
  next = 0;
  EXPECT_EQ(hub()->GetNextRecord(hub(), &next, &probe.event, &record), EFI_NOT_FOUND);
  EXPECT_EQ(next, 0u);
}

TEST_F(FilterDriverTest, RegisteringAnEventTwiceIsRefusedAndSignalsOnce) {
  StartHub();
  FilterProbe& probe = Register(0x1);
  auto before = Snapshot();
  EXPECT_EQ(hub()->RegisterFilterDriver(hub(), probe.event, TPL_CALLBACK, 0x2, &kRecordGuidA), EFI_ALREADY_STARTED);
  EXPECT_EQ(Snapshot(), before) << "the rejected registration is freed";
  EXPECT_EQ(probe.signals, 1);
  // The first registration is untouched: still class 1 only, any GUID.
  ASSERT_EQ(Log(0x2, {}, kRecordGuidA), EFI_SUCCESS);
  ASSERT_EQ(Log(0x1, {}, kRecordGuidB), EFI_SUCCESS);
  EXPECT_EQ(probe.signals, 2);
}

TEST_F(FilterDriverTest, RegistrationFailsCleanlyWhenThePoolIsExhausted) {
  StartHub();
  FilterProbe& probe = NewProbe();
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(hub()->RegisterFilterDriver(hub(), probe.event, TPL_CALLBACK, 0, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(probe.signals, 0);
  ASSERT_EQ(Log(0x1), EFI_SUCCESS);
  EXPECT_EQ(probe.signals, 0);
  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* record = nullptr;
  EXPECT_EQ(hub()->GetNextRecord(hub(), &count, &probe.event, &record), EFI_INVALID_PARAMETER);
}

TEST_F(FilterDriverTest, UnregisteringStopsSignalsAndReadsAndFreesTheRegistration) {
  StartHub();
  FilterProbe& stranger = NewProbe();
  EXPECT_EQ(hub()->UnregisterFilterDriver(hub(), stranger.event), EFI_NOT_FOUND);

  auto before = Snapshot();
  FilterProbe& probe = Register(0);
  FilterProbe& other = Register(0);
  ASSERT_EQ(hub()->UnregisterFilterDriver(hub(), probe.event), EFI_SUCCESS);
  EXPECT_EQ(hub()->UnregisterFilterDriver(hub(), probe.event), EFI_NOT_FOUND);
  ASSERT_EQ(Log(0x1), EFI_SUCCESS);
  EXPECT_EQ(probe.signals, 1);
  EXPECT_EQ(other.signals, 2);
  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* record = nullptr;
  EXPECT_EQ(hub()->GetNextRecord(hub(), &count, &probe.event, &record), EFI_INVALID_PARAMETER);
  ASSERT_EQ(hub()->UnregisterFilterDriver(hub(), other.event), EFI_SUCCESS);
  auto after = Snapshot();
  EXPECT_EQ(after.poolBlocks, before.poolBlocks + 1) << "only the record remains";
}

// A filter's notification runs inside LogData's signalling when its level is above the caller's,
// and may unregister filters there, its own included, and log more records.
struct UnregisterCase {
  const char* name;
  int actor;   // whose notification acts (0, 1, 2 in registration order)
  int target;  // which filter it unregisters
  bool logsToo;  // and then logs a record of a class none of them receives
  std::vector<int> signalledForRecord;  // signals per filter for the record, registration aside
};

void PrintTo(const UnregisterCase& c, std::ostream* os) { *os << c.name; }

class UnregisterDuringSignal : public FilterDriverTest, public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(UnregisterDuringSignal, TheWalkCarriesOnSafelyAndTheBlockIsFreedAfterIt) {
  const UnregisterCase& c = GetParam();
  StartHub();
  std::vector<FilterProbe*> filters;
  for (int i = 0; i < 3; ++i) filters.push_back(&Register(EFI_DATA_RECORD_CLASS_DEBUG, nullptr, TPL_NOTIFY));
  bool acted = false;
  filters[c.actor]->action = [&](FilterProbe&) {
    if (acted) return;
    acted = true;
    EXPECT_EQ(hub()->UnregisterFilterDriver(hub(), filters[c.target]->event), EFI_SUCCESS);
    if (c.logsToo) {
      EXPECT_EQ(Log(EFI_DATA_RECORD_CLASS_DATA), EFI_SUCCESS);
    }
  };
  auto before = Snapshot();
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(filters[i]->signals - 1, c.signalledForRecord[i]) << "filter " << i;
  // The record (and the one logged from the notification) stay; the registration is gone.
  EXPECT_EQ(Snapshot().poolBlocks, before.poolBlocks + (c.logsToo ? 2 : 1) - 1);

  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(filters[i]->signals - 1, c.signalledForRecord[i] + (i == c.target ? 0 : 1)) << "filter " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnregisterDuringSignal,
                         ::testing::Values(UnregisterCase{"Itself", 0, 0, false, {1, 1, 1}},
                                           UnregisterCase{"TheNextOne", 0, 1, false, {1, 0, 1}},
                                           UnregisterCase{"AnEarlierOne", 2, 0, false, {1, 1, 1}},
                                           UnregisterCase{"ItselfThenLogs", 1, 1, true, {1, 1, 1}},
                                           UnregisterCase{"TheNextOneThenLogs", 0, 1, true, {1, 0, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fwp::testing
