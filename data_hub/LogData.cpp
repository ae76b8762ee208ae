// LogData: appends one record to the hub, then signals the filter drivers it matches.
#include "DataHubContext.h"

namespace {

// The pool block of a record: entry, header, raw data.
constexpr UINTN kRecordBlockFixedSize = HUB_RECORD_HEADER_OFFSET + sizeof(EFI_DATA_RECORD_HEADER);
constexpr UINTN kMaxUintn = ~UINTN{0};
static_assert(kRecordBlockFixedSize == 88);

constexpr EFI_GUID kZeroGuid = {};

bool FilterMatches(const FilterRegistration* filter, UINT64 recordClass, const EFI_GUID* recordGuid) {
  if ((filter->ClassFilter & recordClass) == 0) return false;
  return GuidEqual(&filter->FilterDataRecordGuid, &kZeroGuid) || GuidEqual(&filter->FilterDataRecordGuid, recordGuid);
}

// Signals every filter the record matches, in registration order. A filter's notification may run
// inside SignalEvent and may unregister filters (itself included) or register new ones: an
// unregistered filter stays in memory until the outermost walk is over, keeping its link to the
// filter that followed it, so the walk never steps onto freed memory.
// The depth and the chain of retired filters are changed at the lock's TPL, so a notification
// that logs a record between two of these steps cannot take the same block from the chain twice.
void SignalFilters(DataHubContext* hub, UINT64 recordClass, const EFI_GUID* recordGuid) {
  EFI_TPL tpl = TheBootServices->RaiseTPL(hub->Lock.Tpl);
  ++hub->SignalWalkDepth;
  TheBootServices->RestoreTPL(tpl);
  for (ListLink* link = hub->FilterList.Next; link != &hub->FilterList; link = link->Next) {
    FilterRegistration* filter = FilterFromLink(link);
    if (filter->Retired || !FilterMatches(filter, recordClass, recordGuid)) continue;
    TheBootServices->SignalEvent(filter->Event);
  }
  tpl = TheBootServices->RaiseTPL(hub->Lock.Tpl);
  FilterRegistration* retired = nullptr;
  if (--hub->SignalWalkDepth == 0) {
    retired = hub->RetiredFilters;
    hub->RetiredFilters = nullptr;
  }
  TheBootServices->RestoreTPL(tpl);
  while (retired != nullptr) {
    FilterRegistration* next = retired->NextRetired;
    TheBootServices->FreePool(retired);
    retired = next;
  }
}

}  // namespace

// Called by any producer at or below TPL_NOTIFY. The GUIDs and the raw bytes are copied; the
// caller keeps its buffers. A call that finds the hub's lock held (it was made from inside the
// hub's own locked section) fails instead of waiting.
EFI_STATUS EFIAPI HubLogData(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                             const EFI_GUID* ProducerName, UINT64 DataRecordClass, const VOID* RawData,
                             UINT32 RawDataSize) {
  DataHubContext* hub = HubFromProtocol(This);
  EFI_STATUS status = TplLockAcquire(&hub->Lock);
  if (EFI_ERROR(status)) return status;

  // A record whose block size would wrap around cannot be stored, whatever the pool holds.
  if (RawDataSize > kMaxUintn - kRecordBlockFixedSize) {
    TplLockRelease(&hub->Lock);
    return EFI_OUT_OF_RESOURCES;
  }
  VOID* block = PoolAllocateZeroed(kRecordBlockFixedSize + RawDataSize);
  if (block == nullptr) {
    TplLockRelease(&hub->Lock);
    return EFI_OUT_OF_RESOURCES;
  }

  auto* entry = static_cast<HubRecordEntry*>(block);
  auto* record = reinterpret_cast<EFI_DATA_RECORD_HEADER*>(static_cast<UINT8*>(block) + HUB_RECORD_HEADER_OFFSET);
  record->Version = EFI_DATA_RECORD_HEADER_VERSION;
  record->HeaderSize = sizeof(EFI_DATA_RECORD_HEADER);
  record->RecordSize = sizeof(EFI_DATA_RECORD_HEADER) + RawDataSize;
  record->DataRecordGuid = *DataRecordGuid;
  record->ProducerName = *ProducerName;
  record->DataRecordClass = DataRecordClass;
  record->LogMonotonicCount = hub->NextMonotonicCount;
  hub->NextMonotonicCount += 1;
  if (EFI_ERROR(TheRuntimeServices->GetTime(&record->LogTime, nullptr))) {
    TheBootServices->SetMem(&record->LogTime, sizeof(record->LogTime), 0);
  }
  if (RawDataSize != 0) {
    TheBootServices->CopyMem(reinterpret_cast<UINT8*>(record) + sizeof(EFI_DATA_RECORD_HEADER), RawData,
                             RawDataSize);
  }

  entry->Signature = HUB_RECORD_ENTRY_SIGNATURE;
  entry->Record = record;
  ListInsertTail(&hub->RecordList, &entry->Link);
  TplLockRelease(&hub->Lock);

  SignalFilters(hub, record->DataRecordClass, &record->DataRecordGuid);
  return EFI_SUCCESS;
}
