/*
 * Arms the watchdog late in boot and records what came of it. Install only stores the settings;
 * LateBoot uses them and fills run_, to which Handler adds an entry for each expiry it is told of.
 * Handler has no context argument, so it finds the component through the file-level pointer that
 * LateBoot sets.
 */
#include "platform/board/components/WatchdogBoard.h"

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "protocols/StatusCode.h"
#include "protocols/WatchdogTimerArch.h"

namespace fwp {
namespace {
// The component whose handler is registered: the handler takes no context.
WatchdogBoard* handlerOwner = nullptr;
}  // namespace

WatchdogBoard::~WatchdogBoard() {
  // Another component may have taken the pointer since, and its registration must stay.
  if (handlerOwner == this) handlerOwner = nullptr;
}

void WatchdogBoard::Install(Platform&, const Settings& settings) {
  RegisterGuidName(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, "EFI_WATCHDOG_TIMER_ARCH_PROTOCOL");
  RegisterGuidName(GENERIC_CALLER_ID_GUID, "GENERIC_CALLER_ID");
  timeoutSeconds_ = settings.Number("wd.Timeout", 300);
  registerHandler_ = settings.Flag("wd.Handler", true);
  runSeconds_ = settings.Number("wd.RunSeconds", 0);
}

VOID EFIAPI WatchdogBoard::Handler(UINT64 period) {
  if (handlerOwner == nullptr || !handlerOwner->run_) return;
  Platform& p = Platform::Current();
  handlerOwner->run_->handlerCalls.push_back({period, p.Events().Now(), p.Resets().size()});
}

// Registers the handler, arms the watchdog and reads the period back, then lets the machine
// run for wd.RunSeconds of virtual time.
void WatchdogBoard::LateBoot(Platform& platform) {
  // Created before the lookup, so Run() has a value even without the protocol; the statuses then
  // stay EFI_NOT_STARTED.
  WatchdogRun& run = run_.emplace();
  auto* watchdog = platform.Protocols().Locate<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL>(EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID);
  if (watchdog == nullptr) return;
  run.protocolFound = true;
  if (registerHandler_) {
    handlerOwner = this;
    run.registerStatus = watchdog->RegisterHandler(watchdog, Handler);
  }
  // For example, 300 s * 10000000 = 3000000000 units.
  run.requestedPeriod = timeoutSeconds_ * kUnitsPerSecond;
  run.armedAt = platform.Events().Now();
  run.setStatus = watchdog->SetTimerPeriod(watchdog, run.requestedPeriod);
  watchdog->GetTimerPeriod(watchdog, &run.readBackPeriod);
  // Handler can append to run_ while time advances, so everything it needs is set before this
  // call.
  if (runSeconds_ != 0) platform.Events().Advance(runSeconds_ * kUnitsPerSecond);
  run.ranUntil = platform.Events().Now();
}

FW_BOARD_COMPONENT(WatchdogBoard)

}  // namespace fwp
