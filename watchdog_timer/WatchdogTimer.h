// The watchdog driver's state, its status codes and its protocol members. The watchdog is a
// boot-services timer event: armed by SetTimerPeriod, it expires into an error status code, the
// registered handler and a cold reset.
#pragma once

#include "lib/DriverModelLib.h"
#include "lib/DriverSupportLib.h"
#include "protocols/WatchdogTimerArch.h"

// Status code values: host processor subclass of the computing unit class.
inline constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_HOST_PROCESSOR = 0x00010000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_CU_HP_EC_TIMER_EXPIRED = 0x00001003;
inline constexpr EFI_STATUS_CODE_VALUE WATCHDOG_PROGRESS_ENTRY = EFI_COMPUTING_UNIT_HOST_PROCESSOR | 0x0002;
inline constexpr EFI_STATUS_CODE_VALUE WATCHDOG_PROGRESS_INSTALLED = EFI_COMPUTING_UNIT_HOST_PROCESSOR | 0x0003;
inline constexpr EFI_STATUS_CODE_VALUE WATCHDOG_ERROR_EXPIRED =
    EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_CU_HP_EC_TIMER_EXPIRED;
inline constexpr EFI_STATUS_CODE_TYPE WATCHDOG_ERROR_TYPE = EFI_ERROR_CODE | EFI_ERROR_MINOR;
static_assert(WATCHDOG_PROGRESS_ENTRY == 0x00010002 && WATCHDOG_PROGRESS_INSTALLED == 0x00010003);
static_assert(WATCHDOG_ERROR_EXPIRED == 0x00011003 && WATCHDOG_ERROR_TYPE == 0x40000002);

// The one instance, in the driver's data. The watchdog starts disarmed, with no handler.
struct WatchdogTimerDriver {
  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINT64 CurrentTimerPeriod;  // last period set, 100 ns units; 0 = disarmed
  EFI_WATCHDOG_TIMER_NOTIFY RegisteredNotify;
  EFI_EVENT WatchdogEvent;  // EVT_TIMER | EVT_NOTIFY_SIGNAL at TPL_NOTIFY, notifying WatchdogExpired
};

extern WatchdogTimerDriver TheWatchdog;

EFI_STATUS EFIAPI WatchdogRegisterHandler(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                          EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
EFI_STATUS EFIAPI WatchdogSetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
EFI_STATUS EFIAPI WatchdogGetTimerPeriod(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
// The notification of WatchdogEvent, at TPL_NOTIFY.
VOID EFIAPI WatchdogExpired(EFI_EVENT Event, VOID* Context);
