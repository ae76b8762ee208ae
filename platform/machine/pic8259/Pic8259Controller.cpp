#include "platform/machine/pic8259/Pic8259Controller.h"

namespace fwp {

using namespace i8259;

uint8_t Pic8259Controller::LevelTriggered() const {
  return (icw1_ & kIcw1Ltim) != 0 ? uint8_t{0xFF} : levelSensitive_;
}

void Pic8259Controller::WriteCommand(uint8_t value) {
  if ((value & kIcw1Select) != 0) {
    Icw1(value);
  } else if ((value & kOcw3Select) != 0) {
    Ocw3(value);
  } else {
    Ocw2(value);
  }
}

// ICW1 starts (or restarts) initialisation: the edge sense circuit is reset, so an edge
// triggered input must go low and high again before it requests; the mask is cleared; IR7
// gets the lowest priority; special mask mode ends and reads return the IRR; without IC4 the
// ICW4 functions are all zero.
void Pic8259Controller::Icw1(uint8_t value) {
  icw1_ = value;
  irr_ = inputs_ & LevelTriggered();
  imr_ = 0;
  lowest_ = 7;
  icw3_ = 7;  // the slave address defaults to 7
  specialMask_ = false;
  readIsr_ = false;
  pollPending_ = false;
  rotateInAeoi_ = false;
  if ((value & kIcw1Ic4) == 0) icw4_ = 0;
  step_ = InitStep::Icw2;
}

void Pic8259Controller::WriteData(uint8_t value) {
  const bool wantsIcw4 = (icw1_ & kIcw1Ic4) != 0;
  switch (step_) {
    case InitStep::Ready:
      imr_ = value;  // OCW1
      return;
    case InitStep::Icw2:
      icw2_ = value;
      if ((icw1_ & kIcw1Sngl) == 0) {
        step_ = InitStep::Icw3;
      } else {
        step_ = wantsIcw4 ? InitStep::Icw4 : InitStep::Ready;
      }
      break;
    case InitStep::Icw3:
      icw3_ = value;
      step_ = wantsIcw4 ? InitStep::Icw4 : InitStep::Ready;
      break;
    case InitStep::Icw4:
      icw4_ = value;
      step_ = InitStep::Ready;
      break;
  }
  if (step_ == InitStep::Ready) initialized_ = true;
}

// OCW2: end of interrupt (non-specific: the highest-priority level in service; specific: level
// L), optionally rotating priority so the level just ended becomes the lowest; set priority; and
// the rotate-in-automatic-EOI flag.
void Pic8259Controller::Ocw2(uint8_t value) {
  const unsigned level = value & kOcw2LevelMask;
  const bool rotate = (value & kOcw2Rotate) != 0;
  const bool specific = (value & kOcw2Specific) != 0;
  const bool eoi = (value & kOcw2Eoi) != 0;
  if (eoi) {
    int ended = specific ? static_cast<int>(level) : HighestIn(isr_);
    if (ended < 0) return;
    isr_ &= static_cast<uint8_t>(~(1u << ended));
    if (rotate) lowest_ = static_cast<unsigned>(ended);
    return;
  }
  if (specific) {
    if (rotate) lowest_ = level;  // set priority; R=0 SL=1 is no operation
    return;
  }
  rotateInAeoi_ = rotate;
}

void Pic8259Controller::Ocw3(uint8_t value) {
  if ((value & kOcw3Esmm) != 0) specialMask_ = (value & kOcw3Smm) != 0;
  if ((value & kOcw3Poll) != 0) pollPending_ = true;
  if ((value & kOcw3Rr) != 0) readIsr_ = (value & kOcw3Ris) != 0;
}

uint8_t Pic8259Controller::ReadCommand() {
  if (pollPending_) {
    pollPending_ = false;
    int level = Acknowledge();
    return level < 0 ? uint8_t{0} : static_cast<uint8_t>(kPollInterrupt | level);
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic8259Controller::SetInput(unsigned ir, bool high) {
  const uint8_t bit = static_cast<uint8_t>(1u << (ir & 7));
  const bool wasHigh = (inputs_ & bit) != 0;
  inputs_ = high ? (inputs_ | bit) : (inputs_ & ~bit);
  if ((LevelTriggered() & bit) != 0) {
    irr_ = high ? (irr_ | bit) : (irr_ & ~bit);
  } else if (high && !wasHigh) {
    irr_ |= bit;  // a rising edge is latched until acknowledged
  }
}

void Pic8259Controller::SetLevelSensitive(uint8_t inputs) {
  levelSensitive_ = inputs;
  // Inputs now level triggered request exactly while they are high.
  const uint8_t level = LevelTriggered();
  irr_ = static_cast<uint8_t>((irr_ & ~level) | (inputs_ & level));
}

int Pic8259Controller::HighestIn(uint8_t bits) const {
  for (unsigned p = 0; p < 8; ++p) {
    unsigned level = (lowest_ + 1 + p) & 7;
    if ((bits & (1u << level)) != 0) return static_cast<int>(level);
  }
  return -1;
}

// The request the controller would grant now, or -1. In special mask mode only masked
// in-service levels stop holding back lower priorities; in special fully nested mode a
// cascade input in service does not hold back a further request on that same input.
int Pic8259Controller::Winner() const {
  const int level = HighestIn(static_cast<uint8_t>(irr_ & ~imr_));
  if (level < 0) return -1;
  const uint8_t blocking = specialMask_ ? static_cast<uint8_t>(isr_ & ~imr_) : isr_;
  const int inService = HighestIn(blocking);
  if (inService < 0) return level;
  const bool sameCascade = inService == level && (icw4_ & kIcw4Sfnm) != 0 && (icw1_ & kIcw1Sngl) == 0 &&
                           (icw3_ & (1u << level)) != 0;
  if (PriorityOf(static_cast<unsigned>(inService)) <= PriorityOf(static_cast<unsigned>(level)) && !sameCascade) {
    return -1;
  }
  return level;
}

int Pic8259Controller::Acknowledge() {
  const int level = Winner();
  if (level < 0) return -1;
  const uint8_t bit = static_cast<uint8_t>(1u << level);
  irr_ &= static_cast<uint8_t>(~bit);
  if ((LevelTriggered() & bit) != 0 && (inputs_ & bit) != 0) irr_ |= bit;  // still requesting
  if ((icw4_ & kIcw4Aeoi) == 0) {
    isr_ |= bit;
  } else if (rotateInAeoi_) {
    lowest_ = static_cast<unsigned>(level);
  }
  return level;
}

}  // namespace fwp
