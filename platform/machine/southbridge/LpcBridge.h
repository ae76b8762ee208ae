// The LPC bridge at bus 0 device 31 function 0: its revision ID (which SouthBridgeInit reads to
// choose its revision branches) is configurable; register 0x40 holds a decode base with an enable
// in bit 31 and bit 0 fixed at 1; register 0xF0 holds the root complex base address.
#pragma once

#include <cstdint>

#include "platform/machine/PciExpress.h"

namespace fwp {

class LpcBridge : public PciFunction {
 public:
  static constexpr uint16_t kVendor = 0x8086;
  static constexpr uint16_t kDevice = 0x2810;
  static constexpr uint16_t kDecodeControl = 0x40;
  static constexpr uint32_t kDecodeEnable = 0x80000000;
  static constexpr uint32_t kDecodeReset = 0x80000401;
  static constexpr uint16_t kRootComplexBase = 0xF0;
  static constexpr uint32_t kRootComplexBaseWritable = 0xFFFFC001;
  static constexpr uint32_t kDefaultRootComplexBase = 0xFED1C001;

  explicit LpcBridge(uint8_t revision, uint32_t rootComplexBase = kDefaultRootComplexBase);
  uint8_t Revision() const { return static_cast<uint8_t>(Peek(kRevisionId, 1)); }
  void SetRevision(uint8_t revision) { Poke(kRevisionId, 1, revision); }
};

}  // namespace fwp
