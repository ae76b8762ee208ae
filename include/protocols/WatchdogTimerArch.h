// Framework DXE watchdog timer architectural protocol: the service behind the boot service that
// arms the watchdog. When the period runs out without being renewed the platform is reset.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID = {
    0x665E3FF5, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Called on expiry, before the reset, with the period that ran out (100 ns units).
typedef VOID(EFIAPI* EFI_WATCHDOG_TIMER_NOTIFY)(UINT64 Time);

struct EFI_WATCHDOG_TIMER_ARCH_PROTOCOL {
  // Registers (non-null) or unregisters (null) the one expiry handler.
  EFI_STATUS(EFIAPI* RegisterHandler)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This,
                                      EFI_WATCHDOG_TIMER_NOTIFY NotifyFunction);
  // Arms (non-zero, 100 ns units) or disarms (0) the watchdog; every call restarts the countdown.
  EFI_STATUS(EFIAPI* SetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64 TimerPeriod);
  // The period last set, not the time remaining.
  EFI_STATUS(EFIAPI* GetTimerPeriod)(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* This, UINT64* TimerPeriod);
};
static_assert(sizeof(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL) == 12);
static_assert(offsetof(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL, SetTimerPeriod) == 4);
static_assert(offsetof(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL, GetTimerPeriod) == 8);
