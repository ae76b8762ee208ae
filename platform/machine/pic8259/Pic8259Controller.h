// One 8259A programmable interrupt controller: the ICW1-ICW4 initialisation sequence, the mask
// (OCW1), end of interrupt and priority rotation (OCW2), IRR/ISR read selection, poll and
// special mask mode (OCW3), and the request/in-service logic behind the INT output.
#pragma once

#include <cstdint>

namespace fwp {

// Register bits in datasheet order.
namespace i8259 {
// ICW1 (command port, D4 set)
inline constexpr uint8_t kIcw1Ic4 = 0x01;     // an ICW4 follows
inline constexpr uint8_t kIcw1Sngl = 0x02;    // single controller: no ICW3
inline constexpr uint8_t kIcw1Adi = 0x04;     // call address interval (8080 mode only)
inline constexpr uint8_t kIcw1Ltim = 0x08;    // level triggered inputs
inline constexpr uint8_t kIcw1Select = 0x10;  // marks the write as ICW1
// ICW2: bits 7-3 are the vector base in x86 mode
inline constexpr uint8_t kIcw2BaseMask = 0xF8;
// ICW4
inline constexpr uint8_t kIcw4UPm = 0x01;   // x86 processor mode
inline constexpr uint8_t kIcw4Aeoi = 0x02;  // automatic end of interrupt
inline constexpr uint8_t kIcw4Ms = 0x04;    // buffered mode: master
inline constexpr uint8_t kIcw4Buf = 0x08;   // buffered mode
inline constexpr uint8_t kIcw4Sfnm = 0x10;  // special fully nested mode
// OCW2 (command port, D4 and D3 clear): R, SL, EOI and the level L2-L0
inline constexpr uint8_t kOcw2Rotate = 0x80;
inline constexpr uint8_t kOcw2Specific = 0x40;
inline constexpr uint8_t kOcw2Eoi = 0x20;
inline constexpr uint8_t kOcw2LevelMask = 0x07;
// OCW3 (command port, D4 clear, D3 set)
inline constexpr uint8_t kOcw3Select = 0x08;
inline constexpr uint8_t kOcw3Ris = 0x01;   // with RR: read ISR (else IRR)
inline constexpr uint8_t kOcw3Rr = 0x02;    // read register command
inline constexpr uint8_t kOcw3Poll = 0x04;  // poll command
inline constexpr uint8_t kOcw3Smm = 0x20;   // with ESMM: set (else reset) special mask mode
inline constexpr uint8_t kOcw3Esmm = 0x40;
// Poll word: bit 7 set when an interrupt was pending, level in bits 2-0
inline constexpr uint8_t kPollInterrupt = 0x80;
}  // namespace i8259

class Pic8259Controller {
 public:
  enum class InitStep { Ready, Icw2, Icw3, Icw4 };

  // The power-on state: uninitialised, nothing masked, nothing requested or in service.
  Pic8259Controller() = default;

  // Port A0 = 0 (command) and A0 = 1 (data) accesses.
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  uint8_t ReadCommand();  // IRR or ISR as OCW3 selected, or the poll word after a poll command
  uint8_t ReadData() const { return imr_; }

  // Drives request input IR0-IR7.
  void SetInput(unsigned ir, bool high);
  // Per-input level sensitivity from outside the controller (the edge/level register); an
  // input is level triggered when this bit or ICW1's LTIM is set.
  void SetLevelSensitive(uint8_t inputs);

  // The INT output: an unmasked request that no in-service level of higher or equal priority
  // holds back.
  bool Interrupt() const { return Winner() >= 0; }
  // An interrupt acknowledge cycle: the level granted (now in service unless automatic end of
  // interrupt is on), or -1 when no request is pending (the spurious IR7 case).
  int Acknowledge();
  // The vector the controller puts on the bus for a level.
  uint8_t Vector(unsigned level) const { return static_cast<uint8_t>((icw2_ & i8259::kIcw2BaseMask) | (level & 7)); }

  // State, as a test or report reads it.
  uint8_t Imr() const { return imr_; }
  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Icw1() const { return icw1_; }
  uint8_t Icw2() const { return icw2_; }
  uint8_t Icw3() const { return icw3_; }
  uint8_t Icw4() const { return icw4_; }
  uint8_t VectorBase() const { return icw2_ & i8259::kIcw2BaseMask; }
  InitStep Step() const { return step_; }
  // True once a complete initialisation sequence has been written.
  bool Initialized() const { return initialized_; }
  bool SpecialMaskMode() const { return specialMask_; }
  unsigned LowestPriority() const { return lowest_; }
  uint8_t LevelTriggered() const;
  // Power-on values a board may give the controller before firmware runs.
  void SetImr(uint8_t imr) { imr_ = imr; }

 private:
  int HighestIn(uint8_t bits) const;
  unsigned PriorityOf(unsigned level) const { return (level - lowest_ - 1) & 7; }
  int Winner() const;
  void Icw1(uint8_t value);
  void Ocw2(uint8_t value);
  void Ocw3(uint8_t value);

  uint8_t imr_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t inputs_ = 0;          // current levels of IR0-IR7
  uint8_t levelSensitive_ = 0;  // from the edge/level register
  uint8_t icw1_ = 0;
  uint8_t icw2_ = 0;
  uint8_t icw3_ = 0;
  uint8_t icw4_ = 0;
  InitStep step_ = InitStep::Ready;
  bool initialized_ = false;
  bool readIsr_ = false;
  bool pollPending_ = false;
  bool specialMask_ = false;
  bool rotateInAeoi_ = false;
  unsigned lowest_ = 7;  // the level with the lowest priority (IR7 after initialisation)
};

}  // namespace fwp
