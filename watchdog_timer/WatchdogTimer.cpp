// The watchdog's protocol members and its expiry. Called by the DXE core; the expiry runs as the
// timer event's notification at TPL_NOTIFY. No lock is taken and the TPL is not raised.
#include "WatchdogTimer.h"

// One handler at a time: registering over another is EFI_ALREADY_STARTED, unregistering when
// none is registered is EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI WatchdogRegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction) {
  if (NotifyFunction == nullptr) {
    if (TheWatchdog.RegisteredNotify == nullptr) return EFI_INVALID_PARAMETER;
    TheWatchdog.RegisteredNotify = nullptr;
    return EFI_SUCCESS;
  }
  if (TheWatchdog.RegisteredNotify != nullptr) return EFI_ALREADY_STARTED;
  TheWatchdog.RegisteredNotify = NotifyFunction;
  return EFI_SUCCESS;
}

// Keeps the period (even when the timer call fails) and restarts the countdown from the full
// period, or cancels it for 0. Returns the timer call's status.
EFI_STATUS EFIAPI WatchdogSetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, UINT64 TimerPeriod) {
  TheWatchdog.CurrentTimerPeriod = TimerPeriod;
  if (TimerPeriod == 0) return TheBootServices->SetTimer(TheWatchdog.WatchdogEvent, TimerCancel, 0);
  return TheBootServices->SetTimer(TheWatchdog.WatchdogEvent, TimerRelative, TimerPeriod);
}

EFI_STATUS EFIAPI WatchdogGetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*, UINT64* TimerPeriod) {
  if (TimerPeriod == nullptr) return EFI_INVALID_PARAMETER;
  *TimerPeriod = TheWatchdog.CurrentTimerPeriod;
  return EFI_SUCCESS;
}

// The period ran out: report it, let the handler know, reset cold with EFI_TIMEOUT. The reset
// does not come back on hardware; a platform that records resets instead returns here.
VOID EFIAPI WatchdogExpired(EFI_EVENT, VOID*) {
  LibReportStatus(WATCHDOG_ERROR_TYPE, WATCHDOG_ERROR_EXPIRED, 0, &GENERIC_CALLER_ID_GUID, nullptr);
  if (TheWatchdog.RegisteredNotify != nullptr) TheWatchdog.RegisteredNotify(TheWatchdog.CurrentTimerPeriod);
  TheRuntimeServices->ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
}
