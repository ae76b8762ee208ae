// DataHubService on the target: the record bytes as another implementation's loader and calling
// convention deliver them, the numbering this platform gives (its high monotonic count may fail,
// and then records are numbered from 0), reads without a filter, a filter driver that reads at
// every signal and must be handed each record once, and unregistration.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"

namespace {

constexpr EFI_GUID kCheckRecordGuid = {0x6C0F3A52, 0x41D7, 0x4E0B, {0x9A, 0x61, 0x2B, 0x7D, 0x10, 0x83, 0xC4, 0x5E}};
constexpr EFI_GUID kCheckProducerGuid = {0x0D9B44E1, 0x7A2C, 0x4F63, {0xB8, 0x05, 0x6E, 0x31, 0xA9, 0x4C, 0x72, 0x18}};

constexpr UINT8 kRawData[] = {0x11, 0x22, 0x33, 0x44, 0x55};

// Header bytes of the first record, except LogTime (48-63) and LogMonotonicCount (64-71).
constexpr UINT8 kFirstHeader[] = {
    0x00, 0x01,              // Version 0x0100
    0x48, 0x00,              // HeaderSize 72
    0x4D, 0x00, 0x00, 0x00,  // RecordSize 77
    // DataRecordGuid
    0x52, 0x3A, 0x0F, 0x6C, 0xD7, 0x41, 0x0B, 0x4E, 0x9A, 0x61, 0x2B, 0x7D, 0x10, 0x83, 0xC4, 0x5E,
    // ProducerName
    0xE1, 0x44, 0x9B, 0x0D, 0x2C, 0x7A, 0x63, 0x4F, 0xB8, 0x05, 0x6E, 0x31, 0xA9, 0x4C, 0x72, 0x18,
    // DataRecordClass: debug
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
static_assert(sizeof(kFirstHeader) == 48);

constexpr UINTN kMaxHanded = 16;

// A filter that reads from 0 at every signal until the count comes back 0.
struct Reader {
  EFI_DATA_HUB_PROTOCOL* Hub;
  EFI_EVENT Event;
  UINTN Signals;
  UINTN Handed;
  UINTN HandedTwice;
  UINT64 Counts[kMaxHanded];
};
Reader TheReader;

VOID EFIAPI ReaderNotify(EFI_EVENT, VOID* context) {
  auto* reader = static_cast<Reader*>(context);
  ++reader->Signals;
  UINT64 count = 0;
  EFI_STATUS status;
  do {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    status = reader->Hub->GetNextRecord(reader->Hub, &count, &reader->Event, &record);
    if (EFI_ERROR(status)) break;
    UINTN kept = reader->Handed < kMaxHanded ? reader->Handed : kMaxHanded;
    for (UINTN i = 0; i < kept; ++i) {
      if (reader->Counts[i] == record->LogMonotonicCount) ++reader->HandedTwice;
    }
    if (reader->Handed < kMaxHanded) reader->Counts[reader->Handed] = record->LogMonotonicCount;
    ++reader->Handed;
  } while (count != 0);
}

EFI_STATUS Log(EFI_DATA_HUB_PROTOCOL* hub, UINT64 recordClass, const VOID* data, UINT32 size) {
  return hub->LogData(hub, &kCheckRecordGuid, &kCheckProducerGuid, recordClass, data, size);
}

void RunDataHubServiceCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("DataHubService"), EFI_SUCCESS, "start")) return;
  EFI_DATA_HUB_PROTOCOL* hub = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_DATA_HUB_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&hub));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  UINT32 high = 0;
  bool highCountFails = EFI_ERROR(context.RuntimeServices()->GetNextHighMonotonicCount(&high));
  context.Info("GetNextHighMonotonicCount %s here", highCountFails ? "fails" : "works");

  // Debug, a class beyond the four, progress with no raw data.
  if (!context.ExpectStatus(Log(hub, EFI_DATA_RECORD_CLASS_DEBUG, kRawData, sizeof kRawData), EFI_SUCCESS, "log")) {
    return;
  }
  Log(hub, 0x10, kRawData, 1);
  Log(hub, EFI_DATA_RECORD_CLASS_PROGRESS_CODE, nullptr, 0);

  UINT64 count = 0;
  EFI_DATA_RECORD_HEADER* first = nullptr;
  status = hub->GetNextRecord(hub, &count, nullptr, &first);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "read-first")) return;
  const UINT64 base = first->LogMonotonicCount;
  if (highCountFails) {
    context.Expect(base == 0, "numbered-from-0", "first count %llx", base);
  } else {
    context.Expect((base & 0xFFFFFFFFu) == 0 && (base >> 32) != 0 && (base >> 32) < high, "numbered-from-high",
                   "first count %llx, high count now %x", base, high);
  }
  context.Expect(MemoryCompare(first, kFirstHeader, sizeof kFirstHeader) == 0, "header-bytes",
                 "the first 48 header bytes differ");
  context.Expect(MemoryCompare(reinterpret_cast<UINT8*>(first) + first->HeaderSize, kRawData, sizeof kRawData) == 0,
                 "raw-data", "raw data differs");
  const EFI_TIME& t = first->LogTime;
  context.Info("LogTime %u-%u-%u %u:%u:%u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);

  // Without a filter the class-0x10 record is skipped and the walk ends with count 0.
  context.Expect(count == base + 2, "next-skips-other-class", "next count %llx", count);
  EFI_DATA_RECORD_HEADER* last = nullptr;
  status = hub->GetNextRecord(hub, &count, nullptr, &last);
  context.Expect(!EFI_ERROR(status) && last->LogMonotonicCount == base + 2 && count == 0 && last->RecordSize == 72,
                 "walk-ends-at-0", "status %r, count %llx", status, count);

  // A filter reading at every signal: the registration hands it the first record (count 0 on a
  // platform without a high count); each later debug record comes once.
  TheReader.Hub = hub;
  status = context.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReaderNotify, &TheReader,
                                               &TheReader.Event);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "filter-event")) return;
  status = hub->RegisterFilterDriver(hub, TheReader.Event, TPL_CALLBACK, EFI_DATA_RECORD_CLASS_DEBUG, nullptr);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "register")) return;
  target::Settle();
  Log(hub, EFI_DATA_RECORD_CLASS_DEBUG, kRawData, 2);
  target::Settle();
  Log(hub, EFI_DATA_RECORD_CLASS_PROGRESS_CODE, kRawData, 3);
  target::Settle();
  Log(hub, EFI_DATA_RECORD_CLASS_DEBUG, kRawData, 4);
  target::Settle();
  context.Expect(TheReader.Handed == 3 && TheReader.HandedTwice == 0 && TheReader.Counts[0] == base &&
                     TheReader.Counts[1] == base + 3 && TheReader.Counts[2] == base + 5,
                 "filter-handed-each-once", "handed %u records (%u again), %u signals", TheReader.Handed,
                 TheReader.HandedTwice, TheReader.Signals);
  context.Expect(TheReader.Signals == 3, "filter-signalled-per-match", "%u signals", TheReader.Signals);

  EFI_EVENT stranger = nullptr;
  context.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReaderNotify, &TheReader, &stranger);
  context.ExpectStatus(hub->UnregisterFilterDriver(hub, stranger), EFI_NOT_FOUND, "unregister-unknown");
  context.ExpectStatus(hub->UnregisterFilterDriver(hub, TheReader.Event), EFI_SUCCESS, "unregister");
  count = 0;
  status = hub->GetNextRecord(hub, &count, &TheReader.Event, &last);
  context.ExpectStatus(status, EFI_INVALID_PARAMETER, "read-after-unregister");
  UINTN signals = TheReader.Signals;
  Log(hub, EFI_DATA_RECORD_CLASS_DEBUG, kRawData, 1);
  target::Settle();
  context.Expect(TheReader.Signals == signals, "no-signal-after-unregister", "signalled again");
  context.BootServices()->CloseEvent(stranger);
  context.BootServices()->CloseEvent(TheReader.Event);
}

constinit const target::TargetCheck kDataHubServiceCheck = {
    .Driver = "DataHubService",
    .Order = target::kOrderProducer,
    .Run = RunDataHubServiceCheck,
};
FW_TARGET_CHECK(kDataHubServiceCheck);

}  // namespace
