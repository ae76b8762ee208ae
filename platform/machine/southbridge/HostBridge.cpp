/*
 * Turns a configuration write into a sideband operation that finishes inside that write, so a
 * read's result is already in the data register when the write returns.
 */
#include "platform/machine/southbridge/HostBridge.h"

namespace fwp {

HostBridge::HostBridge() : PciFunction(kVendor, kDevice, 0x02, 0x060000) {
  Define(kMessageControl, 4, 0, 0xFFFFFFFF);
  Define(kMessageData, 4, 0, 0xFFFFFFFF);
}

uint32_t HostBridge::Sideband(uint8_t port, uint8_t reg) const {
  auto it = sideband_.find(static_cast<uint16_t>(port << 8 | reg));
  return it == sideband_.end() ? 0 : it->second;
}

void HostBridge::SetSideband(uint8_t port, uint8_t reg, uint32_t value) {
  sideband_[static_cast<uint16_t>(port << 8 | reg)] = value;
}

// Only a whole control word starts an operation.
void HostBridge::OnConfigWrite(uint16_t reg, uint32_t width, uint32_t, uint32_t after) {
  // Writing 0xD0010400 reads register 4 of port 1, stored under key 0x0104.
  if (reg != kMessageControl || width != 4) return;
  auto opcode = static_cast<uint8_t>(after >> 24);
  auto port = static_cast<uint8_t>(after >> 16);
  auto index = static_cast<uint8_t>(after >> 8);
  uint32_t value = 0;
  if (opcode == kOpcodeRead) {
    value = Sideband(port, index);
    Poke(kMessageData, 4, value);
  } else if (opcode == kOpcodeWrite) {
    // The operand is taken from the data register now, so software must fill it before the control
    // word.
    value = Peek(kMessageData, 4);
    SetSideband(port, index, value);
  }
  // An unknown opcode is logged too, with value 0.
  operations_.push_back({opcode, port, index, value});
}

}  // namespace fwp
