// Every pool allocation of the data hub failed in turn: the entry point, LogData with and
// without raw data, and RegisterFilterDriver. A LogData that fails stores no record and takes
// no monotonic count; a registration that fails leaves the event unregistered.
#include <vector>

#include "platform/testing/AllocationSweep.h"
#include "protocols/DataHub.h"

namespace fwp::testing {
namespace {

constexpr EFI_GUID kRecordGuid = {0x1A2B3C4D, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xA1}};
constexpr EFI_GUID kProducer = {0x5E6F7081, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC3}};

struct HubWorld : SweepWorld {
  EFI_DATA_HUB_PROTOCOL* hub = nullptr;
  EFI_EVENT filter = nullptr;
  int signals = 0;

  static VOID EFIAPI Count(EFI_EVENT, VOID* context) { ++static_cast<HubWorld*>(context)->signals; }
  void Start() {
    Need("DataHubService");
    hub = Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID);
    ASSERT_NE(hub, nullptr);
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, this, &filter), EFI_SUCCESS);
  }
  EFI_STATUS Log(std::vector<uint8_t> data, UINT64 recordClass = EFI_DATA_RECORD_CLASS_DATA) {
    return hub->LogData(hub, &kRecordGuid, &kProducer, recordClass, data.data(), static_cast<UINT32>(data.size()));
  }
};

void TwoRecords(HubWorld& w) {
  w.Start();
  ASSERT_EQ(w.Log({1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(w.Log({}), EFI_SUCCESS);
}

// Every record with its count and bytes (the log time left out: the clock moves between runs
// only with the calls made), then whether a record logged now reaches the world's event.
std::string Observe(HubWorld& w) {
  if (w.hub == nullptr) return SystemView(w);
  std::ostringstream out;
  UINT64 count = 0;
  do {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    if (EFI_ERROR(w.hub->GetNextRecord(w.hub, &count, nullptr, &record))) break;
    out << "record " << record->LogMonotonicCount << ' ' << record->DataRecordClass << ' '
        << HexText(reinterpret_cast<uint8_t*>(record) + record->HeaderSize, record->RecordSize - record->HeaderSize)
        << '\n';
  } while (count != 0);
  int before = w.signals;
  EXPECT_EQ(w.Log({0xEE}), EFI_SUCCESS);
  out << "filter signalled " << (w.signals - before) << '\n';
  return out.str();
}

std::vector<SweepCase<HubWorld>> Cases() {
  std::vector<SweepCase<HubWorld>> cases;
  cases.push_back(EntryPointCase<HubWorld>("DataHubService"));
  cases.push_back({"LogData", TwoRecords, [](HubWorld& w) { return w.Log(std::vector<uint8_t>(300, 0x5A)); }, Observe});
  cases.push_back({"LogDataWithoutRawData", TwoRecords, [](HubWorld& w) { return w.Log({}); }, Observe});
  cases.push_back({"RegisterFilterDriver", TwoRecords,
                   [](HubWorld& w) {
                     return w.hub->RegisterFilterDriver(w.hub, w.filter, TPL_CALLBACK, EFI_DATA_RECORD_CLASS_DATA, nullptr);
                   },
                   [](HubWorld& w) {
                     // The registration signals the event at once; a refused one does not.
                     std::ostringstream out;
                     out << "signalled at registration " << w.signals << '\n';
                     return out.str() + Observe(w);
                   }});
  return cases;
}

class HubAllocationSweep : public ::testing::TestWithParam<SweepCase<HubWorld>> {};

TEST_P(HubAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Members, HubAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
