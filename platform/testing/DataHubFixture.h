// Test helpers for the data hub and its consumers: a platform with DataHubService started, and
// filter probes that count their signals and read the hub the way a filter driver does.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/testing/FwTest.h"
#include "protocols/DataHub.h"

namespace fwp::testing {

inline constexpr EFI_GUID kRecordGuidA = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr EFI_GUID kRecordGuidB = {0x1A2B3C4D, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};
inline constexpr EFI_GUID kProducerGuid = {0x5E6F7081, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC3}};

// Little-endian serialisation, independent of the header's struct, to pin the bytes.
struct Bytes {
  std::vector<uint8_t> v;
  void U8(uint64_t x) { v.push_back(static_cast<uint8_t>(x)); }
  void U16(uint64_t x) { U8(x), U8(x >> 8); }
  void U32(uint64_t x) { U16(x), U16(x >> 16); }
  void U64(uint64_t x) { U32(x), U32(x >> 32); }
  void Guid(const EFI_GUID& g) {
    U32(g.Data1), U16(g.Data2), U16(g.Data3);
    for (uint8_t b : g.Data4) U8(b);
  }
  void Time(const EFI_TIME& t) {
    U16(t.Year), U8(t.Month), U8(t.Day), U8(t.Hour), U8(t.Minute), U8(t.Second), U8(t.Pad1);
    U32(t.Nanosecond), U16(static_cast<uint16_t>(t.TimeZone)), U8(t.Daylight), U8(t.Pad2);
  }
};

// An event registered (or about to be) as a filter driver. At each notification it counts the
// signal, optionally reads from count 0 until the hub says there is no more, and runs `action`.
struct FilterProbe {
  EFI_DATA_HUB_PROTOCOL* hub = nullptr;
  EFI_EVENT event = nullptr;
  bool readAtSignal = false;
  int signals = 0;
  std::vector<UINT64> handed;       // LogMonotonicCount of every record read, in order
  std::vector<EFI_STATUS> endings;  // the status that ended each read loop
  std::function<void(FilterProbe&)> action;

  static VOID EFIAPI Notify(EFI_EVENT, VOID* context) {
    auto* self = static_cast<FilterProbe*>(context);
    ++self->signals;
    if (self->readAtSignal) self->ReadNew();
    if (self->action) self->action(*self);
  }

  // Reads from 0, following the returned counts until 0; returns how many records it got.
  size_t ReadNew() {
    size_t got = 0;
    UINT64 count = 0;
    EFI_STATUS status;
    do {
      EFI_DATA_RECORD_HEADER* record = nullptr;
      status = hub->GetNextRecord(hub, &count, &event, &record);
      if (!EFI_ERROR(status)) {
        handed.push_back(record->LogMonotonicCount);
        ++got;
      }
    } while (count != 0 && !EFI_ERROR(status));
    endings.push_back(status);
    return got;
  }
};

class DataHubFixture : public PlatformTest {
 protected:
  explicit DataHubFixture(PlatformOptions options = {}) : PlatformTest(options) {}

  // Starts DataHubService and returns its interface.
  EFI_DATA_HUB_PROTOCOL* StartHub() {
    ImageRecord& image = images().Run("DataHubService");
    EXPECT_EQ(image.status, EFI_SUCCESS);
    hub_ = Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID);
    EXPECT_NE(hub_, nullptr);
    return hub_;
  }
  EFI_DATA_HUB_PROTOCOL* hub() { return hub_; }

 public:
  // Public, so that notification functions handed a fixture pointer can log too.
  EFI_STATUS Log(UINT64 recordClass, const std::vector<uint8_t>& data = {}, const EFI_GUID& guid = kRecordGuidA) {
    return hub_->LogData(hub_, &guid, &kProducerGuid, recordClass, data.data(), static_cast<UINT32>(data.size()));
  }

 protected:
  // Every record a read without a filter returns, oldest first.
  std::vector<EFI_DATA_RECORD_HEADER*> ReadAll() {
    std::vector<EFI_DATA_RECORD_HEADER*> out;
    UINT64 count = 0;
    do {
      EFI_DATA_RECORD_HEADER* record = nullptr;
      if (EFI_ERROR(hub_->GetNextRecord(hub_, &count, nullptr, &record))) break;
      out.push_back(record);
    } while (count != 0);
    return out;
  }

  // A probe with its event created at `tpl`, not yet registered.
  FilterProbe& NewProbe(EFI_TPL tpl = TPL_CALLBACK, bool readAtSignal = false) {
    probes_.push_back(std::make_unique<FilterProbe>());
    FilterProbe& probe = *probes_.back();
    probe.hub = hub_;
    probe.readAtSignal = readAtSignal;
    EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, FilterProbe::Notify, &probe, &probe.event), EFI_SUCCESS);
    return probe;
  }
  // A probe registered with the hub for `filterClass` and, when given, a record GUID.
  FilterProbe& Register(UINT64 filterClass, const EFI_GUID* guid = nullptr, EFI_TPL tpl = TPL_CALLBACK,
                        bool readAtSignal = false) {
    FilterProbe& probe = NewProbe(tpl, readAtSignal);
    EXPECT_EQ(hub_->RegisterFilterDriver(hub_, probe.event, tpl, filterClass, guid), EFI_SUCCESS);
    return probe;
  }

 private:
  EFI_DATA_HUB_PROTOCOL* hub_ = nullptr;
  std::vector<std::unique_ptr<FilterProbe>> probes_;
};

}  // namespace fwp::testing
