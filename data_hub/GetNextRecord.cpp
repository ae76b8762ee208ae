// GetNextRecord: reads the log in order, for any caller or on behalf of a filter driver that
// resumes where it stopped. Takes no lock: records are only ever added at the tail and never
// removed, so a walk stays valid while higher-priority code appends.
#include "DataHubContext.h"

HubRecordEntry* FindHubRecord(DataHubContext* hub, UINT64* count, UINT64 classMask, RecordSearch search) {
  HubRecordEntry* match = nullptr;
  for (ListLink* link = hub->RecordList.Next; link != &hub->RecordList; link = link->Next) {
    HubRecordEntry* entry = RecordEntryFromLink(link);
    const EFI_DATA_RECORD_HEADER* record = entry->Record;
    if ((record->DataRecordClass & classMask) == 0) continue;
    if (match != nullptr) {
      *count = record->LogMonotonicCount;
      return match;
    }
    if ((*count == 0 && search == RecordSearch::FirstWhenZero) || record->LogMonotonicCount == *count) {
      match = entry;
    }
  }
  if (match != nullptr) *count = 0;
  return match;
}

FilterRegistration* FindFilter(DataHubContext* hub, EFI_EVENT event) {
  for (ListLink* link = hub->FilterList.Next; link != &hub->FilterList; link = link->Next) {
    FilterRegistration* filter = FilterFromLink(link);
    if (filter->Event == event) return filter;
  }
  return nullptr;
}

// *MonotonicCount 0 asks for the first record; a filter that was already handed records resumes
// after the last one instead, so that reading from 0 at each signal until the count comes back 0
// sees every matching record once. The returned record belongs to the hub: read it, never free or
// change it.
EFI_STATUS EFIAPI HubGetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount, EFI_EVENT* FilterDriver,
                                   EFI_DATA_RECORD_HEADER** Record) {
  DataHubContext* hub = HubFromProtocol(This);
  UINT64 classMask = EFI_DATA_RECORD_CLASS_ALL;
  FilterRegistration* filter = nullptr;
  if (FilterDriver != nullptr) {
    filter = FindFilter(hub, *FilterDriver);
    if (filter == nullptr) return EFI_INVALID_PARAMETER;
    classMask = filter->ClassFilter;
  }

  if (filter != nullptr && *MonotonicCount == 0 && filter->HandedRecord) {
    // Find the last record handed out by its own number (which may be 0) and step past it.
    UINT64 position = filter->LastReadMonotonicCount;
    FindHubRecord(hub, &position, classMask, RecordSearch::ExactCount);
    *MonotonicCount = position;
    if (position == 0) return EFI_NOT_FOUND;
  }

  HubRecordEntry* entry = FindHubRecord(hub, MonotonicCount, classMask, RecordSearch::FirstWhenZero);
  if (entry == nullptr) return EFI_NOT_FOUND;
  *Record = entry->Record;
  if (filter != nullptr) {
    filter->LastReadMonotonicCount = entry->Record->LogMonotonicCount;
    filter->HandedRecord = TRUE;
  }
  return EFI_SUCCESS;
}
