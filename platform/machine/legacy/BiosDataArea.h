// The BIOS data area and the extended BIOS data area in the machine's first megabyte, as a
// legacy BIOS leaves them: base memory size at 0x0413 (KB), the EBDA segment at 0x040E, and the
// EBDA's own size (KB) in its first byte.
#pragma once

#include <cstdint>

#include "platform/machine/Machine.h"

namespace fwp {

class BiosDataArea {
 public:
  static constexpr uint32_t kEbdaSegmentWord = 0x040E;
  static constexpr uint32_t kBaseMemoryWord = 0x0413;
  static constexpr uint16_t kDefaultEbdaSegment = 0x9FC0;  // 1 KB below 640 KB
  static constexpr uint8_t kDefaultEbdaKb = 1;

  // An EBDA of `sizeKb` at `segment` (0: no EBDA, base memory 640 KB). The EBDA must end at or
  // below 640 KB; false (nothing written) otherwise.
  static bool Install(Machine& machine, uint16_t segment = kDefaultEbdaSegment, uint8_t sizeKb = kDefaultEbdaKb);
  static uint16_t EbdaSegment(Machine& machine) { return machine.LowRead16(kEbdaSegmentWord); }
  static uint32_t EbdaBase(Machine& machine) { return uint32_t{EbdaSegment(machine)} << 4; }
};

}  // namespace fwp
