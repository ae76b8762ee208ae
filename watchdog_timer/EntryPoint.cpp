// WatchdogTimer: produces EFI_WATCHDOG_TIMER_ARCH_PROTOCOL, a software watchdog on a
// boot-services timer event. Status codes mark the entry's start and the installation.
#include "WatchdogTimer.h"

constinit WatchdogTimerDriver TheWatchdog = {
    .Protocol =
        {
            .RegisterHandler = WatchdogRegisterHandler,
            .SetTimerPeriod = WatchdogSetTimerPeriod,
            .GetTimerPeriod = WatchdogGetTimerPeriod,
        },
    .Handle = nullptr,
    .CurrentTimerPeriod = 0,
    .RegisteredNotify = nullptr,
    .WatchdogEvent = nullptr,
};

// A failed event creation is returned at once; the installation's status is returned after the
// second progress code, which is reported whatever the installation's outcome, and a failed
// installation closes the timer event, whose notification would outlive the unloaded image.
// Reports that cannot be delivered are dropped.
EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  LibReportStatus(EFI_PROGRESS_CODE, WATCHDOG_PROGRESS_ENTRY, 0, &GENERIC_CALLER_ID_GUID, nullptr);

  EFI_STATUS status = TheBootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, WatchdogExpired,
                                                   nullptr, &TheWatchdog.WatchdogEvent);
  if (EFI_ERROR(status)) return status;

  status = TheBootServices->InstallMultipleProtocolInterfaces(&TheWatchdog.Handle,
                                                              &EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID,
                                                              &TheWatchdog.Protocol, nullptr);
  LibReportStatus(EFI_PROGRESS_CODE, WATCHDOG_PROGRESS_INSTALLED, 0, &GENERIC_CALLER_ID_GUID, nullptr);
  if (EFI_ERROR(status)) {
    TheBootServices->CloseEvent(TheWatchdog.WatchdogEvent);
    TheWatchdog.WatchdogEvent = nullptr;
  }
  return status;
}
