// The host bridge at bus 0 device 0 function 0, with its sideband message registers: a control
// word at 0xD0 (opcode in bits 31..24, port in 23..16, register in 15..8) and the data at 0xD4.
// Writing the control word runs the operation against a small register file addressed by port
// and register; every operation is logged.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/machine/PciExpress.h"

namespace fwp {

struct SidebandOperation {
  uint8_t opcode;  // kOpcodeRead, kOpcodeWrite, or an unknown one (ignored)
  uint8_t port;
  uint8_t reg;
  uint32_t value;  // read: the value placed in the data register; write: the value stored
  bool operator==(const SidebandOperation&) const = default;
};

class HostBridge : public PciFunction {
 public:
  static constexpr uint16_t kMessageControl = 0xD0;
  static constexpr uint16_t kMessageData = 0xD4;
  static constexpr uint8_t kOpcodeRead = 0xD0;
  static constexpr uint8_t kOpcodeWrite = 0xE0;
  static constexpr uint16_t kVendor = 0x8086;
  static constexpr uint16_t kDevice = 0x2770;

  HostBridge();

  // The sideband register file; registers never written read as 0.
  uint32_t Sideband(uint8_t port, uint8_t reg) const;
  void SetSideband(uint8_t port, uint8_t reg, uint32_t value);
  const std::vector<SidebandOperation>& Operations() const { return operations_; }

 protected:
  void OnConfigWrite(uint16_t reg, uint32_t width, uint32_t before, uint32_t after) override;

 private:
  std::map<uint16_t, uint32_t> sideband_;  // key: port << 8 | register
  std::vector<SidebandOperation> operations_;
};

}  // namespace fwp
