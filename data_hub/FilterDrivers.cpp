// RegisterFilterDriver and UnregisterFilterDriver: the events the hub signals when a record of
// their classes (and record GUID, when one was given) is logged.
#include "DataHubContext.h"

// The new filter is signalled at once, so that it can read what was logged before it came.
// FilterClass 0 means all four classes. The event stays the caller's.
EFI_STATUS EFIAPI HubRegisterFilterDriver(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent, EFI_TPL FilterTpl,
                                          UINT64 FilterClass, const EFI_GUID* FilterDataRecordGuid) {
  DataHubContext* hub = HubFromProtocol(This);
  auto* filter = static_cast<FilterRegistration*>(PoolAllocateZeroed(sizeof(FilterRegistration)));
  if (filter == nullptr) return EFI_OUT_OF_RESOURCES;
  filter->Signature = FILTER_REGISTRATION_SIGNATURE;
  filter->Event = FilterEvent;
  filter->Tpl = FilterTpl;
  filter->LastReadMonotonicCount = 0;
  filter->HandedRecord = FALSE;
  filter->ClassFilter = FilterClass != 0 ? FilterClass : EFI_DATA_RECORD_CLASS_ALL;
  if (FilterDataRecordGuid != nullptr) filter->FilterDataRecordGuid = *FilterDataRecordGuid;

  if (FindFilter(hub, FilterEvent) != nullptr) {
    TheBootServices->FreePool(filter);
    return EFI_ALREADY_STARTED;
  }

  EFI_STATUS status = TplLockAcquire(&hub->Lock);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(filter);
    return status;
  }
  ListInsertTail(&hub->FilterList, &filter->Link);
  TplLockRelease(&hub->Lock);

  TheBootServices->SignalEvent(FilterEvent);
  return EFI_SUCCESS;
}

// Unlinks the registration and frees it; while a signalling walk is in progress (this is called
// from a filter's notification) the block is kept until that walk is over.
EFI_STATUS EFIAPI HubUnregisterFilterDriver(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent) {
  DataHubContext* hub = HubFromProtocol(This);
  FilterRegistration* filter = FindFilter(hub, FilterEvent);
  if (filter == nullptr) return EFI_NOT_FOUND;

  EFI_STATUS status = TplLockAcquire(&hub->Lock);
  if (EFI_ERROR(status)) return status;
  ListRemove(&filter->Link);
  bool keep = hub->SignalWalkDepth != 0;
  if (keep) {
    filter->Retired = TRUE;
    filter->NextRetired = hub->RetiredFilters;
    hub->RetiredFilters = filter;
  }
  TplLockRelease(&hub->Lock);

  if (!keep) TheBootServices->FreePool(filter);
  return EFI_SUCCESS;
}
