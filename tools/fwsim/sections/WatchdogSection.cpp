// The watchdog: whether the protocol is installed, the period it holds (armed or not), what the
// board's late-boot step did with it, any expiry the handler saw and the resets recorded.
#include "Report.h"
#include "platform/board/components/WatchdogBoard.h"
#include "platform/core/Platform.h"
#include "protocols/WatchdogTimerArch.h"

namespace fwsim {
namespace {

// Reports the watchdog from three independent sources: the installed protocol, the board's
// late-boot run and the platform's list of resets. Json asks the protocol for its current period
// and combines it with the resets to name a state, then adds the late-boot figures if that step
// ran. Text prints from the JSON and uses missing keys to tell which parts apply. Times stay in
// 100 ns units in the JSON and become seconds only in the text.
const char* ResetName(EFI_RESET_TYPE type) {
  switch (type) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
  }
  // Reached for a type outside the three cases, since the switch has no default.
  return "unknown";
}

// There are 10,000,000 units of 100 ns in a second. The remainder is padded to seven digits so
// that leading zeros survive: 12,500,000 gives "1.2500000 s" and 10,000,005 gives "1.0000005 s".
// The largest 64-bit input needs 23 characters, which fits the buffer.
std::string Seconds(uint64_t units) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%07llu s", static_cast<unsigned long long>(units / 10000000),
                static_cast<unsigned long long>(units % 10000000));
  return buf;
}

class WatchdogSection : public ReportSection {
 public:
  const char* Name() const override { return "watchdog"; }
  std::vector<std::string> Subjects() const override { return {"WatchdogTimer"}; }
  int Order() const override { return 57; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = {{"protocol_installed", false}};
    VOID* found = nullptr;
    if (!EFI_ERROR(c.platform.Protocols().LocateProtocol(&EFI_WATCHDOG_TIMER_ARCH_PROTOCOL_GUID, nullptr, &found)) &&
        found != nullptr) {
      auto* watchdog = static_cast<EFI_WATCHDOG_TIMER_ARCH_PROTOCOL*>(found);
      // Starts at 0, the value that reads as disarmed below.
      UINT64 period = 0;
      watchdog->GetTimerPeriod(watchdog, &period);
      out["protocol_installed"] = true;
      out["period_100ns"] = period;
      // The protocol keeps the period last set; an expiry shows as the reset it caused.
      bool expired = false;
      // A single reset with status EFI_TIMEOUT is enough to count as an expiry; resets with other
      // statuses do not affect the state.
      for (auto& r : c.platform.Resets()) expired |= r.status == EFI_TIMEOUT;
      // A zero period wins over a recorded expiry, so a timer that was disarmed afterwards reads
      // as disarmed.
      out["state"] = period == 0 ? "disarmed" : expired ? "expired" : "armed";
    }
    out["now_100ns"] = c.platform.Events().Now();
    // The whole "late_boot" object is left out when the board is absent or its step did not run.
    if (const fwp::WatchdogBoard* board = c.boot.Component<fwp::WatchdogBoard>(); board != nullptr && board->Run()) {
      const fwp::WatchdogRun& run = *board->Run();
      nlohmann::json calls = nlohmann::json::array();
      for (auto& call : run.handlerCalls) {
        calls.push_back({{"period_100ns", call.period}, {"at_100ns", call.atTime}, {"resets_before", call.resetsBefore}});
      }
      out["late_boot"] = {{"requested_100ns", run.requestedPeriod},
                          {"set_status", StatusName(run.setStatus)},
                          {"read_back_100ns", run.readBackPeriod},
                          {"armed_at_100ns", run.armedAt},
                          {"ran_until_100ns", run.ranUntil},
                          {"handler_registration", StatusName(run.registerStatus)},
                          {"handler_calls", calls}};
      // A requested period of 0 disarms the timer, so it gets no expiry time. Armed at 20,000,000
      // with a period of 50,000,000, the timer expires at 70,000,000, printed as 7.0000000 s.
      if (run.requestedPeriod != 0) out["late_boot"]["expires_at_100ns"] = run.armedAt + run.requestedPeriod;
    }
    nlohmann::json resets = nlohmann::json::array();
    for (auto& r : c.platform.Resets()) {
      resets.push_back({{"type", ResetName(r.type)}, {"status", StatusName(r.status)}, {"at_100ns", r.atTime}});
    }
    out["resets"] = resets;
    out["boot_stopped_by_reset"] = c.boot.StoppedByReset();
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Watchdog timer ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL not installed\n";
    } else if (j["state"] == "disarmed") {
      out << "  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL installed; disarmed\n";
    } else {
      out << "  EFI_WATCHDOG_TIMER_ARCH_PROTOCOL installed; " << j["state"].get<std::string>() << ", period "
          << Seconds(j["period_100ns"].get<uint64_t>()) << "\n";
    }
    if (j.contains("late_boot")) {
      auto& l = j["late_boot"];
      out << "  late boot: SetTimerPeriod(" << l["requested_100ns"].get<uint64_t>() << ") at "
          << Seconds(l["armed_at_100ns"].get<uint64_t>()) << " -> " << l["set_status"].get<std::string>()
          << ", GetTimerPeriod " << l["read_back_100ns"].get<uint64_t>() << "; ";
      if (l["handler_registration"] == "EFI_NOT_STARTED") {
        out << "no handler registered\n";  // the board was told not to register one
      } else {
        out << "RegisterHandler " << l["handler_registration"].get<std::string>() << "\n";
      }
      // The pending expiry is printed only while no handler call was recorded; after one, the loop
      // below gives the actual time instead.
      if (l.contains("expires_at_100ns") && l["handler_calls"].empty()) {
        out << "  expires at " << Seconds(l["expires_at_100ns"].get<uint64_t>()) << " unless renewed; clock now "
            << Seconds(j["now_100ns"].get<uint64_t>()) << "\n";
      }
      for (auto& call : l["handler_calls"]) {
        out << "  expired at " << Seconds(call["at_100ns"].get<uint64_t>()) << ": handler called with "
            << call["period_100ns"].get<uint64_t>() << "\n";
      }
    }
    // Lists every recorded reset, whether or not the watchdog caused it; the status tells them
    // apart.
    for (auto& r : j["resets"]) {
      out << "  reset: " << r["type"].get<std::string>() << ", " << r["status"].get<std::string>() << " at "
          << Seconds(r["at_100ns"].get<uint64_t>()) << "\n";
    }
    if (j["boot_stopped_by_reset"].get<bool>()) out << "  the boot stopped at the reset\n";
  }
};

}  // namespace
FW_REPORT_SECTION(WatchdogSection)
}  // namespace fwsim
