// DataHubService: installs the data hub, an in-memory log of typed records that producers append
// to, consumers read in log order and filter drivers are signalled about.
#include "DataHubContext.h"

namespace {

// The one hub of this image, in its static data; the entry point fills it in.
constinit DataHubContext Hub{};

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  Hub.Signature = DATA_HUB_SIGNATURE;
  Hub.DataHub.LogData = HubLogData;
  Hub.DataHub.GetNextRecord = HubGetNextRecord;
  Hub.DataHub.RegisterFilterDriver = HubRegisterFilterDriver;
  Hub.DataHub.UnregisterFilterDriver = HubUnregisterFilterDriver;
  ListInitialize(&Hub.RecordList);
  ListInitialize(&Hub.FilterList);
  TplLockInitialize(&Hub.Lock, TPL_NOTIFY);
  Hub.SignalWalkDepth = 0;
  Hub.RetiredFilters = nullptr;

  // Counts carry the platform's high count in their upper half, so that they differ from boot to
  // boot; without one they simply start at 0.
  UINT32 highCount = 0;
  if (EFI_ERROR(TheRuntimeServices->GetNextHighMonotonicCount(&highCount))) {
    Hub.NextMonotonicCount = 0;
  } else {
    Hub.NextMonotonicCount = static_cast<UINT64>(highCount) << 32;
  }

  Hub.Handle = nullptr;
  return TheBootServices->InstallProtocolInterface(&Hub.Handle, &EFI_DATA_HUB_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                   &Hub.DataHub);
}
