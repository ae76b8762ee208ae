// DebugRecordEcho: registers with the data hub as a filter for debug and error records, and
// prints the debug text they carry on StdErr whenever such records are logged.
#include "DebugRecordEcho.h"

EFI_EVENT EchoEvent;

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  VOID* interface = nullptr;
  EFI_STATUS status = TheBootServices->LocateProtocol(&EFI_DATA_HUB_PROTOCOL_GUID, nullptr, &interface);
  if (EFI_ERROR(status)) return status;
  auto* hub = static_cast<EFI_DATA_HUB_PROTOCOL*>(interface);

  // The notification finds the hub in its context.
  status = TheBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EchoDebugRecords, hub, &EchoEvent);
  if (EFI_ERROR(status)) return status;

  // The hub signals the event at once, so records logged before this driver started are printed
  // at the first notification.
  status = hub->RegisterFilterDriver(hub, EchoEvent, TPL_CALLBACK,
                                     EFI_DATA_RECORD_CLASS_DEBUG | EFI_DATA_RECORD_CLASS_ERROR, nullptr);
  if (EFI_ERROR(status)) {
    TheBootServices->CloseEvent(EchoEvent);
    return status;
  }
  return EFI_SUCCESS;
}
