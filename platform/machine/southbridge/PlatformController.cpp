/*
 * Measures busy time in status reads, not clock time: a written byte restarts the countdown and a
 * status read takes one off it.
 */
#include "platform/machine/southbridge/PlatformController.h"

namespace fwp {

PlatformController::PlatformController(PlatformControllerOptions options)
    : options_(options), busyLeft_(options.initialBusyReads) {}

void PlatformController::Attach(Machine& machine) {
  machine.MapIo(kDataPort, 1, this, "platform-controller-data");
  machine.MapIo(kCommandPort, 1, this, "platform-controller-command");
}

uint32_t PlatformController::IoRead(uint16_t port, uint32_t) {
  if (port != kCommandPort) return 0;  // the data port reads 0: no command here answers
  ++statusReads_;
  // Sampled before the decrement, so busyReads = 1 gives one busy read, then an idle one.
  bool busy = Busy();
  if (busyLeft_ > 0) --busyLeft_;
  return busy ? kStatusBusy : 0;
}

void PlatformController::IoWrite(uint16_t port, uint32_t, uint32_t value) {
  // Busy() must be logged before the countdown restarts below.
  bytes_.push_back({port, static_cast<uint8_t>(value), Busy()});
  busyLeft_ = options_.busyReads;
}

}  // namespace fwp
