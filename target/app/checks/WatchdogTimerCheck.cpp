// WatchdogTimer on the target: its entry's progress codes reach the platform's status code
// protocol with the generic caller id; the handler states and the period behave as on our own
// platform on another implementation's timer events. The watchdog is left disarmed: an expiry
// would reset the machine, which halts it here.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/WatchdogTimerArch.h"

namespace {

constexpr EFI_GUID kGenericCallerId = {0xC9DCF469, 0xA7C4, 0x11D5, {0x87, 0xDA, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
constexpr UINT64 kFiveMinutes = 3000000000ull;

VOID EFIAPI HandlerA(UINT64) {}
VOID EFIAPI HandlerB(UINT64) {}

bool IsProgress(const target::RecordedStatusCode* code, EFI_STATUS_CODE_VALUE value) {
  return code != nullptr && code->Type == 0x00000001 && code->Value == value && code->Instance == 0 &&
         code->HasCallerId && GuidEqual(&code->CallerId, &kGenericCallerId) && !code->HasData;
}

void RunWatchdogTimerCheck(target::CheckContext& context) {
  const UINTN codesBefore = target::StatusCodeCount();
  if (!context.ExpectStatus(context.StartDriver("WatchdogTimer"), EFI_SUCCESS, "start")) return;
  const UINTN reported = target::StatusCodeCount() - codesBefore;
  context.Expect(reported == 2 && IsProgress(target::StatusCodeAt(codesBefore), 0x00010002) &&
                     IsProgress(target::StatusCodeAt(codesBefore + 1), 0x00010003),
                 "progress-codes", "%u reports at entry", reported);

  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL* wd = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&wd));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  UINT64 period = 1;
  status = wd->GetTimerPeriod(wd, &period);
  context.Expect(status == EFI_SUCCESS && period == 0, "starts-disarmed", "%r, period %llu", status, period);
  context.ExpectStatus(wd->GetTimerPeriod(wd, nullptr), EFI_INVALID_PARAMETER, "period-null");

  bool handlers = wd->RegisterHandler(wd, nullptr) == EFI_INVALID_PARAMETER;
  handlers &= wd->RegisterHandler(wd, HandlerA) == EFI_SUCCESS;
  handlers &= wd->RegisterHandler(wd, HandlerB) == EFI_ALREADY_STARTED;
  handlers &= wd->RegisterHandler(wd, nullptr) == EFI_SUCCESS;
  handlers &= wd->RegisterHandler(wd, HandlerB) == EFI_SUCCESS;
  handlers &= wd->RegisterHandler(wd, nullptr) == EFI_SUCCESS;
  context.Expect(handlers, "handler-states", "a registration returned the wrong status");

  // Armed on the implementation's own timer event, read back, then cancelled.
  status = wd->SetTimerPeriod(wd, kFiveMinutes);
  period = 0;
  wd->GetTimerPeriod(wd, &period);
  context.Expect(status == EFI_SUCCESS && period == kFiveMinutes, "arm", "%r, period %llu", status, period);
  status = wd->SetTimerPeriod(wd, 0);
  period = 1;
  wd->GetTimerPeriod(wd, &period);
  context.Expect(status == EFI_SUCCESS && period == 0, "disarm", "%r, period %llu", status, period);
}

constinit const target::TargetCheck kWatchdogTimerCheck = {
    .Driver = "WatchdogTimer",
    .Order = target::kOrderProducer,
    .Run = RunWatchdogTimerCheck,
};
FW_TARGET_CHECK(kWatchdogTimerCheck);

}  // namespace
