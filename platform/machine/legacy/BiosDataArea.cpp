/*
 * Writes the low-memory words that tell real-mode software where conventional memory ends and
 * where the EBDA lies.
 */
#include "platform/machine/legacy/BiosDataArea.h"

#include <cstring>

namespace fwp {

bool BiosDataArea::Install(Machine& machine, uint16_t segment, uint8_t sizeKb) {
  constexpr uint32_t kConventionalTop = 0xA0000;
  uint32_t base = uint32_t{segment} << 4;
  if (segment != 0 && (sizeKb == 0 || base + uint32_t{sizeKb} * 1024 > kConventionalTop)) return false;
  if (segment == 0) {
    machine.LowWrite16(kEbdaSegmentWord, 0);
    machine.LowWrite16(kBaseMemoryWord, kConventionalTop / 1024);
    return true;
  }
  std::memset(machine.LowMemory() + base, 0, uint32_t{sizeKb} * 1024);
  machine.LowMemory()[base] = sizeKb;
  machine.LowWrite16(kEbdaSegmentWord, segment);
  // The default segment 0x9FC0 gives base 0x9FC00, so 639 KB; rounding down keeps base memory from
  // overlapping the EBDA.
  machine.LowWrite16(kBaseMemoryWord, static_cast<uint16_t>(base / 1024));
  return true;
}

}  // namespace fwp
