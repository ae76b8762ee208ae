// DataHubService under outside sequences of LogData (any GUIDs, class and data), GetNextRecord
// (any monotonic count, with and without a filter), RegisterFilterDriver and
// UnregisterFilterDriver. The hub starts afresh for every input; four filter events are made once
// per process. Every record handed out must lie wholly in memory the hub owns and describe itself
// consistently, and a walk from the first record must end.
//
// Input: operations until the input ends, each an op byte (low 3 bits the kind, the rest picks
// a GUID, an event or a class), then the operation's bytes: counts as 8 bytes, data as a length
// byte and that many bytes.
#include <cstring>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "protocols/DataHub.h"

namespace {
using fwfuzz::Finding;

constexpr EFI_GUID kGuids[] = {
    {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}},
    {0x55555555, 0x6666, 0x7777, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}},
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
};

UINTN gNotified = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID*) { ++gNotified; }

EFI_EVENT* Events() {
  static EFI_EVENT events[4] = {};
  static bool made = false;
  if (!made) {
    for (EFI_EVENT& e : events) {
      if (EFI_ERROR(fwfuzz::Host::Get().bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &e))) {
        Finding("cannot make the filter events");
      }
    }
    made = true;
  }
  return events;
}

void CheckRecord(const EFI_DATA_RECORD_HEADER* record) {
  const fwp::Allocation* a = fwfuzz::Host::Get().platform().Memory().Find(record);
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  if (a == nullptr || a->owner != "DataHubService" || at + sizeof *record > a->address + a->size) {
    Finding("GetNextRecord handed a record outside the hub's memory");
  }
  if (record->RecordSize < record->HeaderSize || at + record->RecordSize > a->address + a->size) {
    Finding("a record's sizes do not fit its memory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage image("DataHubService");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  EFI_EVENT* events = Events();
  if (EFI_ERROR(image.Begin())) Finding("DataHubService did not start");
  auto* hub = host.Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID);
  fwfuzz::Bytes in(data, size);
  std::vector<UINT64> counts = {0};
  {
    auto running = image.AsRunning();
    for (int ops = 0; !in.empty() && ops < 128; ++ops) {
      const uint8_t op = in.u8();
      const EFI_GUID* guid = (op & 0x20) != 0 ? nullptr : &kGuids[(op >> 3) % 3];
      EFI_EVENT event = events[(op >> 3) & 3];
      switch (op & 7) {
        case 0:
        case 1: {
          const uint8_t classByte = in.u8();
          UINT64 dataClass = (classByte & 0x80) != 0 ? static_cast<UINT64>(classByte) << 32 : (classByte & 0x1F);
          std::vector<uint8_t> raw = in.take(in.u8());
          UINT32 rawSize = static_cast<UINT32>(raw.size());
          raw.push_back(0);  // so that data() is never null
          hub->LogData(hub, &kGuids[op >> 6 < 3 ? op >> 6 : 0], guid != nullptr ? guid : &kGuids[2], dataClass,
                       raw.data(), rawSize);
          break;
        }
        case 2: {
          UINT64 count = (op & 0x40) != 0 ? (static_cast<UINT64>(in.u32()) | static_cast<UINT64>(in.u32()) << 32)
                                          : counts[in.u8() % counts.size()];
          EFI_DATA_RECORD_HEADER* record = nullptr;
          EFI_EVENT filter = event;
          if (!EFI_ERROR(hub->GetNextRecord(hub, &count, (op & 0x80) != 0 ? &filter : nullptr, &record))) {
            if (record == nullptr) Finding("GetNextRecord succeeded without a record");
            CheckRecord(record);
            counts.push_back(count);
          }
          break;
        }
        case 3: {
          const uint8_t classByte = in.u8();
          static const EFI_TPL kTpls[] = {TPL_APPLICATION, TPL_CALLBACK, TPL_NOTIFY, TPL_HIGH_LEVEL, 5};
          hub->RegisterFilterDriver(hub, event, kTpls[classByte % 5], classByte >> 3, guid);
          break;
        }
        case 4:
          hub->UnregisterFilterDriver(hub, event);
          break;
        default: {
          // Every record from the first, through the filter or not: the walk ends.
          UINT64 count = 0;
          EFI_EVENT filter = event;
          for (int steps = 0;; ++steps) {
            if (steps > 10000) Finding("a walk over the records does not end");
            EFI_DATA_RECORD_HEADER* record = nullptr;
            if (EFI_ERROR(hub->GetNextRecord(hub, &count, (op & 0x80) != 0 ? &filter : nullptr, &record))) break;
            CheckRecord(record);
            if (count == 0) break;
          }
          break;
        }
      }
    }
  }
  image.End();
  return 0;
}
