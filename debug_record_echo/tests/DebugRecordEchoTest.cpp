// DebugRecordEcho against the real data hub: what it prints on StdErr for status-code records,
// when, and what it leaves alone.
#include <gtest/gtest.h>

#include "data_hub/Inspect.h"
#include "platform/testing/DataHubFixture.h"

namespace fwp::testing {
namespace {

constexpr EFI_GUID kOtherDataType = {0x0BADF00D, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0x44}};
constexpr EFI_GUID kCallerId = {0x7E57CA11, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 0x55}};
constexpr UINT16 kStartAttribute = 0x1E;  // yellow on blue, so that "restored" is visible

// An error console that records every SetAttribute and OutputString, in order.
class RecordingConsole {
 public:
  struct Call {
    bool text;
    UINTN attribute;
    std::u16string string;
    bool operator==(const Call&) const = default;
  };
  static Call Attr(UINTN a) { return {false, a, {}}; }
  static Call Text(std::u16string s) { return {true, 0, std::move(s)}; }

  RecordingConsole() {
    record_.protocol = {};
    record_.protocol.OutputString = OutputString;
    record_.protocol.SetAttribute = SetAttribute;
    record_.protocol.Mode = &mode_;
    record_.owner = this;
    mode_.Attribute = kStartAttribute;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::vector<Call>& Calls() const { return calls_; }
  INT32 Attribute() const { return mode_.Attribute; }
  std::u16string AllText() const {
    std::u16string all;
    for (auto& c : calls_) all += c.string;
    return all;
  }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;
    RecordingConsole* owner;
  };
  static RecordingConsole* From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* p) { return reinterpret_cast<Record*>(p)->owner; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
    From(This)->calls_.push_back(Text(s));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN a) {
    From(This)->calls_.push_back(Attr(a));
    From(This)->mode_.Attribute = static_cast<INT32>(a);
    return EFI_SUCCESS;
  }
  Record record_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode_{1, 0, 0, 0, 0, 1};
  std::vector<Call> calls_;
};

// The raw data of a status-code record, byte by byte: type, value, instance, caller, the status
// code data header (HeaderSize, Size, Type), then the text.
struct StatusCodeData {
  std::u16string text;
  bool terminated = true;
  const EFI_GUID* dataType = &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
  UINT16 dataHeaderSize = 20;
  size_t extraBytes = 0;  // bytes after the text (after the terminator when there is one)

  std::vector<uint8_t> Build() const {
    Bytes b;
    b.U32(EFI_DEBUG_CODE);
    b.U32(0x03050000);
    b.U32(0);
    b.Guid(kCallerId);
    b.U16(dataHeaderSize);
    b.U16((text.size() + (terminated ? 1 : 0)) * 2);
    b.Guid(*dataType);
    for (char16_t ch : text) b.U16(ch);
    if (terminated) b.U16(0);
    for (size_t i = 0; i < extraBytes; ++i) b.U8('x');
    return b.v;
  }
};

class DebugRecordEchoTest : public DataHubFixture {
 protected:
  void SetUp() override { st()->StdErr = console_.Protocol(); }

  ImageRecord& StartEcho() { return images().Run("DebugRecordEcho"); }
  void StartBoth() {
    StartHub();
    ASSERT_EQ(StartEcho().status, EFI_SUCCESS);
  }
  EFI_STATUS LogStatusCode(UINT64 recordClass, const StatusCodeData& data,
                           const EFI_GUID& recordGuid = STATUS_CODE_RECORD_GUID) {
    return Log(recordClass, data.Build(), recordGuid);
  }
  EFI_STATUS LogDebug(const std::u16string& text) {
    return LogStatusCode(EFI_DATA_RECORD_CLASS_DEBUG, StatusCodeData{.text = text});
  }
  // The hub's filter registrations, as its Inspect.h shows them.
  std::vector<DataHubFilterView> Filters() {
    std::vector<DataHubFilterView> filters;
    const DataHubView* view = InspectDataHub(hub());
    EXPECT_NE(view, nullptr) << "the installed hub is the data hub driver's";
    if (view == nullptr) return filters;
    EXPECT_GE(InspectDataHubFilters(view, [&](const DataHubFilterView& f) { filters.push_back(f); }), 0);
    return filters;
  }
  // How often the echo's filter event has been notified, found through the hub's registrations.
  uint64_t EchoNotifications() {
    for (const DataHubFilterView& f : Filters()) {
      EventRecord* event = platform().Events().Lookup(f.Event);
      if (event != nullptr && event->notifyTpl == TPL_CALLBACK) return event->notifyCount;
    }
    ADD_FAILURE() << "the echo is not registered";
    return 0;
  }
  // The calls one printed text makes: magenta, the text, the attribute from before.
  static std::vector<RecordingConsole::Call> Printed(const std::u16string& text) {
    return {RecordingConsole::Attr(0x05), RecordingConsole::Text(text), RecordingConsole::Attr(kStartAttribute)};
  }

  RecordingConsole console_;
};

TEST_F(DebugRecordEchoTest, RegistersForDebugAndErrorRecordsAtTheCallbackLevel) {
  StartBoth();
  std::vector<DataHubFilterView> filters = Filters();
  ASSERT_EQ(filters.size(), 1u);
  const DataHubFilterView& filter = filters[0];
  EXPECT_EQ(filter.ClassFilter, EFI_DATA_RECORD_CLASS_DEBUG | EFI_DATA_RECORD_CLASS_ERROR);
  EXPECT_EQ(filter.Tpl, TPL_CALLBACK);
  EXPECT_TRUE(SameBytes(std::vector<uint8_t>(16, 0), &filter.FilterDataRecordGuid, 16));
  EXPECT_EQ(EchoNotifications(), 1u) << "signalled by its registration";
  EXPECT_TRUE(console_.Calls().empty());
}

struct PrintCase {
  const char* name;
  UINT64 recordClass;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class EchoPrints : public DebugRecordEchoTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(EchoPrints, TheDebugTextIsPrintedUnchangedInMagentaAndTheAttributeRestored) {
  StartBoth();
  ASSERT_EQ(LogStatusCode(GetParam().recordClass, StatusCodeData{.text = u"PCI: bus 0 scanned\r\n"}), EFI_SUCCESS);
  EXPECT_EQ(console_.Calls(), Printed(u"PCI: bus 0 scanned\r\n"));
  EXPECT_EQ(console_.Attribute(), kStartAttribute);
}

INSTANTIATE_TEST_SUITE_P(Classes, EchoPrints,
                         ::testing::Values(PrintCase{"Debug", EFI_DATA_RECORD_CLASS_DEBUG},
                                           PrintCase{"Error", EFI_DATA_RECORD_CLASS_ERROR},
                                           PrintCase{"DebugAndProgress", 0x9}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SilentCase {
  const char* name;
  UINT64 recordClass;
  StatusCodeData data;
  const EFI_GUID* recordGuid;
  bool signalsTheEcho;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class EchoIgnores : public DebugRecordEchoTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(EchoIgnores, RecordsThatAreNotDebugTextPrintNothing) {
  const SilentCase& c = GetParam();
  StartBoth();
  uint64_t before = EchoNotifications();
  ASSERT_EQ(LogStatusCode(c.recordClass, c.data, *c.recordGuid), EFI_SUCCESS);
  EXPECT_TRUE(console_.Calls().empty());
  EXPECT_EQ(EchoNotifications(), before + (c.signalsTheEcho ? 1 : 0));
  // The echo was not handed it either: the next debug record prints only its own text.
  ASSERT_EQ(LogDebug(u"next\r\n"), EFI_SUCCESS);
  EXPECT_EQ(console_.Calls(), Printed(u"next\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Records, EchoIgnores,
    ::testing::Values(
        SilentCase{"OtherDataType", 0x1, StatusCodeData{.text = u"x", .dataType = &kOtherDataType}, &STATUS_CODE_RECORD_GUID, true},
        SilentCase{"DataHeaderSizeZero", 0x1, StatusCodeData{.text = u"x", .dataHeaderSize = 0}, &STATUS_CODE_RECORD_GUID, true},
        SilentCase{"NotAStatusCodeRecord", 0x2, StatusCodeData{.text = u"x"}, &kRecordGuidA, true},
        SilentCase{"DataClass", EFI_DATA_RECORD_CLASS_DATA, StatusCodeData{.text = u"x"}, &STATUS_CODE_RECORD_GUID, false},
        SilentCase{"ProgressClass", EFI_DATA_RECORD_CLASS_PROGRESS_CODE, StatusCodeData{.text = u"x"}, &STATUS_CODE_RECORD_GUID, false},
        SilentCase{"ClassBeyondTheFour", 0x10, StatusCodeData{.text = u"x"}, &STATUS_CODE_RECORD_GUID, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Records logged before the echo started come at its first notification, oldest first; later
// notifications print only what is new. With and without the platform's high count (the first
// record is then numbered 0 and must not come again).
struct HistoryCase {
  const char* name;
  bool highCountFails;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class EchoHistory : public DebugRecordEchoTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(EchoHistory, EveryDebugTextIsPrintedOnceInLogOrder) {
  if (GetParam().highCountFails) platform().Faults().FailService("GetNextHighMonotonicCount", EFI_UNSUPPORTED);
  StartHub();
  // The echo's first notification is handed only the first record logged (numbered 0 when the
  // platform has no high count); it must resume after it, not read it again.
  ASSERT_EQ(LogDebug(u"one\r\n"), EFI_SUCCESS);
  ASSERT_EQ(LogStatusCode(EFI_DATA_RECORD_CLASS_PROGRESS_CODE, StatusCodeData{.text = u"progress\r\n"}), EFI_SUCCESS);
  ASSERT_EQ(StartEcho().status, EFI_SUCCESS);
  EXPECT_EQ(console_.AllText(), u"one\r\n");

  ASSERT_EQ(LogDebug(u"two\r\n"), EFI_SUCCESS);
  EXPECT_EQ(console_.AllText(), u"one\r\ntwo\r\n");
  ASSERT_EQ(LogDebug(u"three\r\n"), EFI_SUCCESS);
  ASSERT_EQ(LogStatusCode(EFI_DATA_RECORD_CLASS_DATA, StatusCodeData{.text = u"data\r\n"}), EFI_SUCCESS);
  ASSERT_EQ(LogStatusCode(EFI_DATA_RECORD_CLASS_ERROR, StatusCodeData{.text = u"four\r\n"}), EFI_SUCCESS);
  ASSERT_EQ(Filters().size(), 1u);
  bs()->SignalEvent(Filters()[0].Event);
  EXPECT_EQ(console_.AllText(), u"one\r\ntwo\r\nthree\r\nfour\r\n");
}

INSTANTIATE_TEST_SUITE_P(Numbering, EchoHistory,
                         ::testing::Values(HistoryCase{"HighCountAvailable", false},
                                           HistoryCase{"HighCountFails", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugRecordEchoTest, SignalsBeforeItCanRunGiveOneRunThatPrintsEverything) {
  StartBoth();
  uint64_t before = EchoNotifications();
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  ASSERT_EQ(LogDebug(u"a"), EFI_SUCCESS);
  ASSERT_EQ(LogDebug(u"b"), EFI_SUCCESS);
  ASSERT_EQ(LogDebug(u"c"), EFI_SUCCESS);
  EXPECT_TRUE(console_.Calls().empty());
  bs()->RestoreTPL(old);
  EXPECT_EQ(EchoNotifications(), before + 1);
  EXPECT_EQ(console_.AllText(), u"abc");
}

TEST_F(DebugRecordEchoTest, WithoutAnErrorConsoleNothingIsReadUntilOneIsThere) {
  StartBoth();
  st()->StdErr = nullptr;
  ASSERT_EQ(LogDebug(u"early 1\r\n"), EFI_SUCCESS);
  ASSERT_EQ(LogDebug(u"early 2\r\n"), EFI_SUCCESS);
  st()->StdErr = console_.Protocol();
  EXPECT_TRUE(console_.Calls().empty());
  ASSERT_EQ(LogDebug(u"later\r\n"), EFI_SUCCESS);
  EXPECT_EQ(console_.AllText(), u"early 1\r\nearly 2\r\nlater\r\n");
}

// What is printed never comes from beyond the record: a text without a terminator ends with the
// record, and a record too short for the status code data prints nothing.
struct BoundsCase {
  const char* name;
  StatusCodeData data;
  size_t cutBytes;  // bytes removed from the end of the raw data
  std::u16string printed;  // empty: no console call at all
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class EchoBounds : public DebugRecordEchoTest, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(EchoBounds, TheTextStopsAtItsTerminatorOrAtTheEndOfItsRecord) {
  const BoundsCase& c = GetParam();
  StartBoth();
  std::vector<uint8_t> raw = c.data.Build();
  raw.resize(raw.size() - c.cutBytes);
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG, raw, STATUS_CODE_RECORD_GUID), EFI_SUCCESS);
  if (c.printed.empty()) {
    EXPECT_TRUE(console_.Calls().empty());
    return;
  }
  ASSERT_GE(console_.Calls().size(), 3u);
  EXPECT_EQ(console_.Calls().front(), RecordingConsole::Attr(0x05));
  EXPECT_EQ(console_.Calls().back(), RecordingConsole::Attr(kStartAttribute));
  EXPECT_EQ(console_.AllText(), c.printed);
}

const std::u16string kLongText(200, u'L');

INSTANTIATE_TEST_SUITE_P(
    Texts, EchoBounds,
    ::testing::Values(
        BoundsCase{"Unterminated", StatusCodeData{.text = u"ABC", .terminated = false}, 0, u"ABC"},
        BoundsCase{"UnterminatedWithAnOddByte", StatusCodeData{.text = u"AB", .terminated = false, .extraBytes = 1}, 0, u"AB"},
        BoundsCase{"LongUnterminated", StatusCodeData{.text = kLongText, .terminated = false}, 0, kLongText},
        BoundsCase{"TerminatedEarly", StatusCodeData{.text = u"ok", .extraBytes = 9}, 0, u"ok"},
        BoundsCase{"NoRoomForText", StatusCodeData{.text = u"", .terminated = false}, 0, u""},
        BoundsCase{"StatusCodeDataCut", StatusCodeData{.text = u"", .terminated = false}, 4, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- entry point ----

TEST_F(DebugRecordEchoTest, WithoutTheHubTheEntryPointFailsWithNotFound) {
  EXPECT_EQ(StartEcho().status, EFI_NOT_FOUND);
}

TEST_F(DebugRecordEchoTest, AFailedEventCreationIsReturned) {
  StartHub();
  platform().Faults().FailService("CreateEvent", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StartEcho().status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Filters().empty());
}

TEST_F(DebugRecordEchoTest, AFailedRegistrationClosesTheEventAndIsReturned) {
  StartHub();
  size_t openBefore = platform().Events().OpenEventCount();
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(StartEcho().status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform().Events().OpenEventCount(), openBefore);
  EXPECT_TRUE(Filters().empty());
  ASSERT_EQ(LogDebug(u"nobody listens\r\n"), EFI_SUCCESS);
  EXPECT_TRUE(console_.Calls().empty());
}

}  // namespace
}  // namespace fwp::testing
