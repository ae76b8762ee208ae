// Private records of the data hub: the one hub instance, one pool block per logged record and
// one per registered filter driver. Other layers see them only through Inspect.h, whose views
// these records match (asserted below).
#pragma once

#include "Inspect.h"
#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"

inline constexpr UINT32 HUB_RECORD_ENTRY_SIGNATURE = 0x63657244;    // "Drec"

struct FilterRegistration;

struct DataHubContext {
  UINT32 Signature;
  EFI_HANDLE Handle;  // null until the protocol is installed
  EFI_DATA_HUB_PROTOCOL DataHub;
  TplLock Lock;  // at TPL_NOTIFY; guards the two lists and the counter
  UINT64 NextMonotonicCount;
  ListLink RecordList;  // HubRecordEntry, in log order
  ListLink FilterList;  // FilterRegistration, in registration order
  // How many signalling walks over FilterList are in progress (they nest when a filter's
  // notification logs). While one is, an unregistered filter is unlinked but its block is kept on
  // RetiredFilters, because a walk may stand on it; the outermost walk frees them when it ends.
  UINT32 SignalWalkDepth;
  FilterRegistration* RetiredFilters;
};

// One pool block: this entry, then the record header (8-byte aligned), then the raw data.
struct HubRecordEntry {
  UINT32 Signature;
  ListLink Link;
  EFI_DATA_RECORD_HEADER* Record;
};
inline constexpr UINTN HUB_RECORD_HEADER_OFFSET = (sizeof(HubRecordEntry) + 7) & ~UINTN{7};

struct FilterRegistration {
  UINT32 Signature;
  ListLink Link;
  EFI_EVENT Event;  // identifies the registration
  EFI_TPL Tpl;
  UINT64 LastReadMonotonicCount;  // count of the last record handed to this filter
  UINT64 ClassFilter;
  EFI_GUID FilterDataRecordGuid;  // all zero: any record GUID
  // Whether any record has been handed to this filter yet. Kept apart from the count, because
  // when the platform has no high monotonic count the first record is numbered 0.
  BOOLEAN HandedRecord;
  BOOLEAN Retired;  // unregistered during a signalling walk; never signalled again
  FilterRegistration* NextRetired;
};

// The views of Inspect.h describe these records.
static_assert(offsetof(DataHubContext, Signature) == offsetof(DataHubView, Signature));
static_assert(offsetof(DataHubContext, DataHub) == offsetof(DataHubView, DataHub));
static_assert(offsetof(DataHubContext, NextMonotonicCount) == offsetof(DataHubView, NextMonotonicCount));
static_assert(offsetof(DataHubContext, FilterList) == offsetof(DataHubView, FilterList));
static_assert(offsetof(FilterRegistration, Signature) == offsetof(DataHubFilterView, Signature));
static_assert(offsetof(FilterRegistration, Link) == offsetof(DataHubFilterView, Link));
static_assert(offsetof(FilterRegistration, Tpl) == offsetof(DataHubFilterView, Tpl));
static_assert(offsetof(FilterRegistration, LastReadMonotonicCount) ==
              offsetof(DataHubFilterView, LastReadMonotonicCount));
static_assert(offsetof(FilterRegistration, ClassFilter) == offsetof(DataHubFilterView, ClassFilter));
static_assert(offsetof(FilterRegistration, FilterDataRecordGuid) == offsetof(DataHubFilterView, FilterDataRecordGuid));
static_assert(offsetof(FilterRegistration, HandedRecord) == offsetof(DataHubFilterView, HandedRecord));

inline DataHubContext* HubFromProtocol(EFI_DATA_HUB_PROTOCOL* protocol) {
  return RecordFromField<DataHubContext>(protocol, offsetof(DataHubContext, DataHub));
}
inline HubRecordEntry* RecordEntryFromLink(ListLink* link) {
  return RecordFromField<HubRecordEntry>(link, offsetof(HubRecordEntry, Link));
}
inline FilterRegistration* FilterFromLink(ListLink* link) {
  return RecordFromField<FilterRegistration>(link, offsetof(FilterRegistration, Link));
}

// The linked registration whose event is `event`, or null.
FilterRegistration* FindFilter(DataHubContext* hub, EFI_EVENT event);

// How FindHubRecord treats a count of 0: as "the first qualifying record", which is what a
// caller's 0 means, or as the number of a record, which is what a filter's position holds.
enum class RecordSearch { FirstWhenZero, ExactCount };

// The first record of a class in `classMask` whose count is *count (see RecordSearch); *count
// then becomes the count of the next qualifying record after it, or 0 when there is none. No
// match: null, *count unchanged.
HubRecordEntry* FindHubRecord(DataHubContext* hub, UINT64* count, UINT64 classMask, RecordSearch search);

EFI_STATUS EFIAPI HubLogData(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                             const EFI_GUID* ProducerName, UINT64 DataRecordClass, const VOID* RawData,
                             UINT32 RawDataSize);
EFI_STATUS EFIAPI HubGetNextRecord(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount, EFI_EVENT* FilterDriver,
                                   EFI_DATA_RECORD_HEADER** Record);
EFI_STATUS EFIAPI HubRegisterFilterDriver(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent, EFI_TPL FilterTpl,
                                          UINT64 FilterClass, const EFI_GUID* FilterDataRecordGuid);
EFI_STATUS EFIAPI HubUnregisterFilterDriver(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent);
