// What the data hub keeps that its protocol does not show: the count the next record will get
// and the registered filter drivers. For the simulator's report and whole-system tests; the only
// header of this driver that other layers may include. The views below give the layout of the
// leading fields of the driver's records (DataHubContext.h asserts that the records match), and
// every read checks the record's signature first: a mismatch shows nothing.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"

inline constexpr UINT32 DATA_HUB_SIGNATURE = 0x62754844;             // "DHub"
inline constexpr UINT32 FILTER_REGISTRATION_SIGNATURE = 0x64466844;  // "DhFd"

// The hub instance, up to its filter list.
struct DataHubView {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_DATA_HUB_PROTOCOL DataHub;
  TplLock Lock;
  UINT64 NextMonotonicCount;
  ListLink RecordList;
  ListLink FilterList;
};
static_assert(offsetof(DataHubView, DataHub) == 8);
static_assert(offsetof(DataHubView, NextMonotonicCount) == 40);
static_assert(offsetof(DataHubView, FilterList) == 56);

// One filter registration, up to its handed-record flag.
struct DataHubFilterView {
  UINT32 Signature;
  ListLink Link;
  EFI_EVENT Event;
  EFI_TPL Tpl;
  UINT64 LastReadMonotonicCount;
  UINT64 ClassFilter;
  EFI_GUID FilterDataRecordGuid;  // all zero: any record GUID
  BOOLEAN HandedRecord;           // some record has been handed to it (the count is then valid)
};
static_assert(offsetof(DataHubFilterView, Tpl) == 16);
static_assert(offsetof(DataHubFilterView, LastReadMonotonicCount) == 24);
static_assert(offsetof(DataHubFilterView, FilterDataRecordGuid) == 40);
static_assert(offsetof(DataHubFilterView, HandedRecord) == 56);

// The hub behind an installed EFI_DATA_HUB_PROTOCOL, or null when the interface is not this
// driver's.
inline const DataHubView* InspectDataHub(const EFI_DATA_HUB_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  auto* hub = reinterpret_cast<const DataHubView*>(reinterpret_cast<const UINT8*>(protocol) -
                                                   offsetof(DataHubView, DataHub));
  return hub->Signature == DATA_HUB_SIGNATURE ? hub : nullptr;
}

// Calls visit(const DataHubFilterView&) for each registered filter, in registration order, and
// returns how many it visited; stops (returning -1) at a record without the filter signature.
template <typename Visit>
INTN InspectDataHubFilters(const DataHubView* hub, Visit visit) {
  INTN visited = 0;
  for (const ListLink* l = hub->FilterList.Next; l != &hub->FilterList; l = l->Next) {
    auto* filter = reinterpret_cast<const DataHubFilterView*>(reinterpret_cast<const UINT8*>(l) -
                                                              offsetof(DataHubFilterView, Link));
    if (filter->Signature != FILTER_REGISTRATION_SIGNATURE) return -1;
    visit(*filter);
    ++visited;
  }
  return visited;
}
