/*
 * Presents two interrupt controllers as one I/O device, with the slave's output wired to the
 * master's cascade input. Port accesses are split into bytes and dispatched, device lines enter
 * through SetIrq, and Acknowledge turns the winning request into a vector. Whatever changes the
 * slave's requests, mask or in-service bits must be followed by UpdateCascade, or the master acts
 * on a stale level.
 */
#include "platform/machine/pic8259/Pic8259Pair.h"

#include <map>

namespace fwp {
namespace {
// Which pair each live machine has, for reports and tests that hold only the machine.
std::map<const Machine*, Pic8259Pair*>& Attached() {
  static std::map<const Machine*, Pic8259Pair*> attached;
  return attached;
}
}  // namespace

Pic8259Pair::~Pic8259Pair() {
  auto it = Attached().find(attachedTo_);
  // A later Attach to the same machine replaces the entry, so it is erased only while it still
  // names this pair.
  if (it != Attached().end() && it->second == this) Attached().erase(it);
}

void Pic8259Pair::Attach(Machine& machine) {
  machine.MapIo(kMasterCommand, 2, this, "8259-master");
  machine.MapIo(kSlaveCommand, 2, this, "8259-slave");
  machine.MapIo(kEdgeLevelMaster, 2, this, "8259-edge-level");
  attachedTo_ = &machine;
  Attached()[&machine] = this;
}

Pic8259Pair* Pic8259Pair::Of(const Machine& machine) {
  auto it = Attached().find(&machine);
  return it == Attached().end() ? nullptr : it->second;
}

uint32_t Pic8259Pair::IoRead(uint16_t port, uint32_t width) {
  uint32_t value = 0;
  // Bytes are read in ascending port order. A two-byte read at 0x21 with mask 0xFB returns 0xFFFB,
  // as port 0x22 is not part of the pair.
  for (uint32_t i = 0; i < width; ++i) value |= uint32_t{ReadByte(static_cast<uint16_t>(port + i))} << (8 * i);
  return value;
}

void Pic8259Pair::IoWrite(uint16_t port, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) WriteByte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t Pic8259Pair::ReadByte(uint16_t port) {
  uint8_t value = 0xFF;  // a byte of a wide access that falls outside the pair floats high
  switch (port) {
    case kMasterCommand:
      value = master_.ReadCommand();
      break;
    case kMasterData:
      value = master_.ReadData();
      break;
    case kSlaveCommand:
      value = slave_.ReadCommand();  // a poll read acknowledges on the slave
      break;
    case kSlaveData:
      value = slave_.ReadData();
      break;
    case kEdgeLevelMaster:
      value = edgeLevel_[0];
      break;
    case kEdgeLevelSlave:
      value = edgeLevel_[1];
      break;
    default:
      break;
  }
  // Reads need this too: a poll read can move a slave request into service and so lower the
  // slave's output.
  UpdateCascade();
  return value;
}

void Pic8259Pair::WriteByte(uint16_t port, uint8_t value) {
  switch (port) {
    case kMasterCommand:
      master_.WriteCommand(value);
      break;
    case kMasterData:
      master_.WriteData(value);
      break;
    case kSlaveCommand:
      slave_.WriteCommand(value);
      break;
    case kSlaveData:
      slave_.WriteData(value);
      break;
    case kEdgeLevelMaster:
      // Fixed edge-triggered bits are dropped before storing, so writing 0xFF reads back as 0xF8.
      edgeLevel_[0] = value & kEdgeLevelMasterWritable;
      master_.SetLevelSensitive(edgeLevel_[0]);
      break;
    case kEdgeLevelSlave:
      edgeLevel_[1] = value & kEdgeLevelSlaveWritable;
      slave_.SetLevelSensitive(edgeLevel_[1]);
      break;
    default:
      break;
  }
  UpdateCascade();
}

void Pic8259Pair::SetIrq(unsigned irq, bool high) {
  // The cascade input belongs to UpdateCascade; driving it here would overwrite the slave's output
  // level.
  if (irq >= 16 || irq == kCascadeIrq) return;
  if (irq < 8) {
    master_.SetInput(irq, high);
  } else {
    slave_.SetInput(irq - 8, high);
    UpdateCascade();
  }
}

void Pic8259Pair::PulseIrq(unsigned irq) {
  SetIrq(irq, true);
  // An edge-triggered input keeps its latched request after the fall, while a level-triggered one
  // loses it.
  SetIrq(irq, false);
}

uint8_t Pic8259Pair::Acknowledge() {
  const int level = master_.Acknowledge();
  uint8_t vector;
  if (level < 0) {
    vector = master_.Vector(7);
  } else if ((master_.Icw1() & i8259::kIcw1Sngl) == 0 && (master_.Icw3() & (1u << level)) != 0) {
    // The master granted its cascade input: the slave supplies the vector.
    const int slaveLevel = slave_.Acknowledge();
    // If the slave has nothing to grant, its own level 7 vector is delivered, though the master
    // has already granted the cascade level.
    vector = slave_.Vector(slaveLevel < 0 ? 7 : static_cast<unsigned>(slaveLevel));
  } else {
    vector = master_.Vector(static_cast<unsigned>(level));
  }
  // Lowers the cascade input once the slave has nothing more to request, so its next request makes
  // a fresh rising edge.
  UpdateCascade();
  return vector;
}

void Pic8259Pair::SetPowerOnMask(uint16_t mask) {
  master_.SetImr(static_cast<uint8_t>(mask));
  slave_.SetImr(static_cast<uint8_t>(mask >> 8));
  UpdateCascade();
}

}  // namespace fwp
