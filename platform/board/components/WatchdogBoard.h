// The platform side of the watchdog, set from the "wd." settings:
//   wd.Timeout      seconds the watchdog is armed for late in boot, as the core's SetWatchdogTimer
//                   does before a boot option starts (default 300; 0 leaves it disarmed)
//   wd.Handler      whether the board registers an expiry handler that records its call
//                   (default true)
//   wd.RunSeconds   virtual seconds the machine runs on after arming (default 0); longer than
//                   wd.Timeout lets the watchdog expire and reset the machine, ending the boot
// The component keeps what it did and saw for the boot report.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

struct WatchdogHandlerCall {
  uint64_t period;  // what the handler was given, 100 ns units
  uint64_t atTime;  // virtual clock
  size_t resetsBefore;  // resets already recorded when the handler ran
};

struct WatchdogRun {
  bool protocolFound = false;
  EFI_STATUS registerStatus = EFI_NOT_STARTED;
  EFI_STATUS setStatus = EFI_NOT_STARTED;
  uint64_t requestedPeriod = 0;  // 100 ns units
  uint64_t readBackPeriod = 0;   // GetTimerPeriod right after arming
  uint64_t armedAt = 0;          // virtual clock when SetTimerPeriod was called
  uint64_t ranUntil = 0;         // virtual clock when the component gave control back
  std::vector<WatchdogHandlerCall> handlerCalls;
};

class WatchdogBoard : public BoardComponent {
 public:
  static constexpr uint64_t kUnitsPerSecond = 10000000;  // 100 ns units

  WatchdogBoard() = default;
  ~WatchdogBoard() override;

  const char* Name() const override { return "watchdog"; }
  int Order() const override { return 70; }
  void Install(Platform& platform, const Settings& settings) override;
  void LateBoot(Platform& platform) override;

  const std::optional<WatchdogRun>& Run() const { return run_; }

 private:
  static VOID EFIAPI Handler(UINT64 period);

  uint64_t timeoutSeconds_ = 300;
  bool registerHandler_ = true;
  uint64_t runSeconds_ = 0;
  std::optional<WatchdogRun> run_;
};

}  // namespace fwp
