// The platform controller behind I/O ports 0x2000 (data) and 0x2004 (command on write, status
// on read). After every byte written it reports busy (status bit 1) for a configurable number of
// status reads; it can also be stuck busy. Every byte written is logged, with whether the
// controller was busy when it came.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/Machine.h"

namespace fwp {

struct PlatformControllerOptions {
  uint32_t busyReads = 1;         // status reads that show busy after each byte written
  uint32_t initialBusyReads = 0;  // status reads that show busy before the first byte
  bool stuckBusy = false;         // never idle
};

struct PlatformControllerByte {
  uint16_t port;
  uint8_t value;
  bool whileBusy;
  bool operator==(const PlatformControllerByte&) const = default;
};

class PlatformController : public IoDevice {
 public:
  static constexpr uint16_t kDataPort = 0x2000;
  static constexpr uint16_t kCommandPort = 0x2004;
  static constexpr uint8_t kStatusBusy = 0x02;

  explicit PlatformController(PlatformControllerOptions options = {});
  void Attach(Machine& machine);

  uint32_t IoRead(uint16_t port, uint32_t width) override;
  void IoWrite(uint16_t port, uint32_t width, uint32_t value) override;

  const std::vector<PlatformControllerByte>& Bytes() const { return bytes_; }
  uint32_t StatusReads() const { return statusReads_; }
  void SetStuckBusy(bool stuck) { options_.stuckBusy = stuck; }

 private:
  bool Busy() const { return options_.stuckBusy || busyLeft_ > 0; }

  PlatformControllerOptions options_;
  uint32_t busyLeft_;
  uint32_t statusReads_ = 0;
  std::vector<PlatformControllerByte> bytes_;
};

}  // namespace fwp
