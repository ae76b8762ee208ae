// The PC's cascaded pair of 8259A controllers (master at 0x20/0x21 with the slave's INT on its
// IR2, slave at 0xA0/0xA1) and the south bridge's edge/level control registers at 0x4D0/0x4D1,
// as one I/O device. Tests and the board raise ISA IRQ lines and take interrupts from it the way
// the processor would.
#pragma once

#include <cstdint>

#include "platform/machine/Machine.h"
#include "platform/machine/pic8259/Pic8259Controller.h"

namespace fwp {

class Pic8259Pair : public IoDevice {
 public:
  static constexpr uint16_t kMasterCommand = 0x20;
  static constexpr uint16_t kMasterData = 0x21;
  static constexpr uint16_t kSlaveCommand = 0xA0;
  static constexpr uint16_t kSlaveData = 0xA1;
  static constexpr uint16_t kEdgeLevelMaster = 0x4D0;  // IRQ 0-7, bit set = level triggered
  static constexpr uint16_t kEdgeLevelSlave = 0x4D1;   // IRQ 8-15
  // Edge/level bits software may set: IRQ 0, 1, 2, 8 and 13 are always edge triggered.
  static constexpr uint8_t kEdgeLevelMasterWritable = 0xF8;
  static constexpr uint8_t kEdgeLevelSlaveWritable = 0xDE;
  static constexpr unsigned kCascadeIrq = 2;

  Pic8259Pair() = default;
  ~Pic8259Pair() override;

  // Maps the six ports into the machine; Of(machine) finds the pair afterwards.
  void Attach(Machine& machine);
  static Pic8259Pair* Of(const Machine& machine);

  // Byte-wide registers; a wider access is split into byte accesses at consecutive ports.
  uint32_t IoRead(uint16_t port, uint32_t width) override;
  void IoWrite(uint16_t port, uint32_t width, uint32_t value) override;

  // ISA interrupt request lines 0-15. IRQ 2 is the cascade and cannot be driven from outside.
  void SetIrq(unsigned irq, bool high);
  // A rising then falling edge, as an edge triggered device signals.
  void PulseIrq(unsigned irq);

  // The master's INT output: an interrupt the processor would take.
  bool InterruptPending() const { return master_.Interrupt(); }
  // The processor's interrupt acknowledge: the vector delivered, the slave's when the master
  // grants its cascade input. With nothing pending it is the spurious IR7 vector.
  uint8_t Acknowledge();

  Pic8259Controller& Master() { return master_; }
  Pic8259Controller& Slave() { return slave_; }
  const Pic8259Controller& Master() const { return master_; }
  const Pic8259Controller& Slave() const { return slave_; }
  // The IRQ 0-15 mask and edge/level words, IRQ n in bit n.
  uint16_t Mask() const { return static_cast<uint16_t>(master_.Imr() | (slave_.Imr() << 8)); }
  uint16_t EdgeLevel() const { return static_cast<uint16_t>(edgeLevel_[0] | (edgeLevel_[1] << 8)); }

  // Power-on state a board may give the pair before firmware runs.
  void SetPowerOnMask(uint16_t mask);

 private:
  uint8_t ReadByte(uint16_t port);
  void WriteByte(uint16_t port, uint8_t value);
  // The slave's INT drives the master's cascade input.
  void UpdateCascade() { master_.SetInput(kCascadeIrq, slave_.Interrupt()); }

  Pic8259Controller master_;
  Pic8259Controller slave_;
  uint8_t edgeLevel_[2] = {0, 0};
  const Machine* attachedTo_ = nullptr;
};

}  // namespace fwp
