/*
 * Simulates an HD Audio controller: configuration writes map or unmap its register window, and
 * accesses to that window drive link reset, codec detection and immediate commands. A register
 * write starts a reset change or a command, and reads of the matching register count down the
 * configured delays, so software has to poll to see progress. Leaving reset schedules codec
 * detection and lets commands start; entering it cancels both. Internal updates go through
 * SetMemory, which bypasses the write masks that bind software.
 */
#include "platform/machine/southbridge/HdAudioController.h"

#include <cstring>

namespace fwp {
namespace {
// Tests only the register's first byte, so an access that begins at its second byte does not
// count.
bool Covers(uint64_t offset, uint32_t width, uint16_t reg) { return reg >= offset && reg < offset + width; }
}  // namespace

HdAudioController::HdAudioController(Machine& machine, HdaControllerOptions options)
    : PciFunction(kVendor, kDevice, 0x02, 0x040300), machine_(machine), options_(std::move(options)) {
  // Narrows the command register that PciFunction set up: only memory space (0x0002) and bus
  // master (0x0004) stay writable.
  Define(kCommand, 2, 0x0000, 0x0006);
  Define(kBar0, 4, kBarType64, kBarMask);
  Define(kBar1, 4, 0, 0xFFFFFFFF);
  Define(kInterruptPin, 1, 0x01, 0);
  Define(kHdctl, 1, 0x00, 0x01);
  Define(kTcsel, 1, 0x00, 0x07);
  Define(kPmControl, 4, 0x00000000, 0x00000103, 0x00008000);
  Define(kVc0Control, 4, 0x800000FF, 0x870000FF);
  Define(kVc1Control, 4, 0x00000000, 0x870000FF);
  Define(kRootComplexLink, 4, 0x00000000, 0xFFFFFFFF);
  Define(kFunctionControl, 4, 0x00000000, 0x00000007);

  // Memory registers: everything not named below is plain storage.
  writable_.fill(0xFF);
  // Fills the masks of the memory window, which are separate from the configuration masks in
  // PciFunction. The loop has no bounds check, so reg + width must stay inside the window.
  auto define = [this](uint16_t reg, uint32_t width, uint32_t reset, uint32_t writable, uint32_t clearOnOne) {
    for (uint32_t i = 0; i < width; ++i) {
      memory_[reg + i] = static_cast<uint8_t>(reset >> (8 * i));
      writable_[reg + i] = static_cast<uint8_t>(writable >> (8 * i));
      clearOnOne_[reg + i] = static_cast<uint8_t>(clearOnOne >> (8 * i));
    }
  };
  define(kGcap, 4, 0x01004401, 0, 0);
  define(kGctl, 4, 0, 0x00000102, 0);  // CRST (bit 0) is handled apart
  define(kWakeEn, 2, 0, 0x0007, 0);
  define(kStateSts, 2, 0, 0, 0x0007);
  define(kImmediateCommand, 4, 0, 0xFFFFFFFF, 0);
  define(kImmediateResponse, 4, 0, 0, 0);
  define(kImmediateStatus, 2, 0, 0, kIcsResultValid);  // busy (bit 0) is handled apart
  define(kControllerSpecific, 4, options_.controllerSpecificReset, 0xFFFFFFFF, 0);

  if (options_.crstFault == CrstFault::StuckOutOfReset) {
    // Sets the visible and target states directly instead of through SetCrstVisible, so no codec
    // detection is scheduled. WriteCrst ignores later changes under this fault.
    crstVisible_ = crstTarget_ = true;
    SetMemory(kGctl, 4, Memory(kGctl, 4) | kGctlCrst);
  }
}

HdAudioController::~HdAudioController() {
  if (mappedBase_) machine_.UnmapMmio(this);
}

HdaCodec& HdAudioController::AddCodec(uint8_t input, uint32_t vendorDeviceId, uint32_t revisionId) {
  // Adding a codec at an occupied input destroys the old one, so references returned for it become
  // invalid.
  codecs_.at(input) = std::make_unique<HdaCodec>(vendorDeviceId, revisionId);
  return *codecs_[input];
}

// CompleteCommand passes the address straight from the command, so one beyond the inputs must give
// null here.
HdaCodec* HdAudioController::Codec(uint8_t input) const { return input < kInputs ? codecs_[input].get() : nullptr; }

uint32_t HdAudioController::Memory(uint16_t offset, uint32_t width) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width && offset + i < kWindowSize; ++i) v |= uint32_t{memory_[offset + i]} << (8 * i);
  return v;
}

void HdAudioController::SetMemory(uint16_t offset, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width && offset + i < kWindowSize; ++i) {
    memory_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// ---- configuration side: the BAR is decoded only with memory decoding on ----

void HdAudioController::OnConfigWrite(uint16_t reg, uint32_t width, uint32_t, uint32_t) {
  // The BAR test catches a write to any byte of the pair: one byte at 0x13 passes, as 0x13 < 0x18
  // and 0x14 > 0x10. The command test can look at the first byte alone because the memory space
  // bit lies there.
  if (Covers(reg, width, kCommand) || (reg < kBar1 + 4 && reg + width > kBar0)) UpdateDecode();
}

void HdAudioController::UpdateDecode() {
  uint64_t base = (Peek(kBar0, 4) & kBarMask) | (uint64_t{Peek(kBar1, 4)} << 32);
  // A base of zero counts as unassigned and is not mapped even with memory decoding on.
  bool decode = (Peek(kCommand, 2) & kCommandMemorySpace) != 0 && base != 0;
  if (decode && mappedBase_ == base) return;
  // The old mapping goes before a new one is made. Resetting mappedBase_ also keeps the destructor
  // from unmapping again once decoding is off.
  if (mappedBase_) {
    machine_.UnmapMmio(this);
    mappedBase_.reset();
  }
  if (decode) {
    machine_.MapMmio(base, kWindowSize, this, "hd-audio");
    mappedBase_ = base;
  }
}

// ---- memory side ----

uint32_t HdAudioController::MmioRead(uint64_t offset, uint32_t width) {
  // Settling comes before counting, so with a delay of one read and no time delay the first GCTL
  // read still returns the old CRST and the second shows the new one.
  TrySettleCrst();
  if (Covers(offset, width, kGctl)) OnGctlRead();
  if (Covers(offset, width, kStateSts)) OnStateStsRead();
  if (Covers(offset, width, kImmediateStatus)) OnStatusRead();
  return offset < kWindowSize ? Memory(static_cast<uint16_t>(offset), width) : 0xFFFFFFFFu;
}

void HdAudioController::MmioWrite(uint64_t offset, uint32_t width, uint32_t value) {
  if (offset >= kWindowSize) return;
  // A reset that has come due must clear the command registers before this write is stored, or it
  // would wipe the new value.
  TrySettleCrst();
  for (uint32_t i = 0; i < width && offset + i < kWindowSize; ++i) {
    uint8_t in = static_cast<uint8_t>(value >> (8 * i));
    uint8_t& cell = memory_[offset + i];
    cell = static_cast<uint8_t>((cell & ~writable_[offset + i]) | (in & writable_[offset + i]));
    cell = static_cast<uint8_t>(cell & ~(in & clearOnOne_[offset + i]));
  }
  // The shift brings the register's first byte down to bit 0: a four-byte write starting two bytes
  // below GCTL shifts by 16.
  if (Covers(offset, width, kGctl)) WriteCrst(((value >> (8 * (kGctl - offset))) & kGctlCrst) != 0);
  // Runs after the merge, so one write can clear the old result-valid bit and start the next
  // command.
  if (Covers(offset, width, kImmediateStatus) && ((value >> (8 * (kImmediateStatus - offset))) & kIcsBusy) != 0) {
    StartCommand();
  }
}

// A CRST change shows once its read count and its time have both passed.
void HdAudioController::WriteCrst(bool value) {
  // Repeating the current target does not restart the delay; writing the opposite value while a
  // change is pending does.
  if (options_.crstFault != CrstFault::None || value == crstTarget_) return;
  crstTarget_ = value;
  crstPending_ = true;
  crstReadsLeft_ = options_.crstDelayReads;
  crstDeadline_ = Now() + options_.crstDelayTime;
  TrySettleCrst();
}

void HdAudioController::TrySettleCrst() {
  if (!crstPending_ || crstReadsLeft_ != 0 || Now() < crstDeadline_) return;
  crstPending_ = false;
  SetCrstVisible(crstTarget_);
}

void HdAudioController::OnGctlRead() {
  if (crstPending_ && crstReadsLeft_ > 0) --crstReadsLeft_;
}

void HdAudioController::SetCrstVisible(bool value) {
  // A change that was reversed before it settled ends here, leaving commands and codec detection
  // untouched.
  if (value == crstVisible_) return;
  crstVisible_ = value;
  uint32_t gctl = Memory(kGctl, 4);
  SetMemory(kGctl, 4, value ? gctl | kGctlCrst : gctl & ~kGctlCrst);
  if (!value) {
    // Entering reset: the command interface stops; STATESTS and WAKEEN are kept.
    commandBusy_ = false;
    // Detection still counting down is dropped, so it cannot set STATESTS bits during reset.
    presencePending_ = false;
    SetMemory(kImmediateStatus, 2, 0);
    SetMemory(kImmediateResponse, 4, 0);
    return;
  }
  presencePending_ = true;
  presenceReadsLeft_ = options_.presenceDelayReads;
  if (presenceReadsLeft_ == 0) ShowPresence();
}

void HdAudioController::ShowPresence() {
  presencePending_ = false;
  uint16_t present = 0;
  for (uint8_t i = 0; i < kInputs; ++i) {
    if (codecs_[i]) present = static_cast<uint16_t>(present | (1u << i));
  }
  // Adds to bits software has not yet cleared. Codecs at inputs 0 and 2 set 0x0005.
  SetMemory(kStateSts, 2, Memory(kStateSts, 2) | present);
}

void HdAudioController::OnStateStsRead() {
  if (!presencePending_) return;
  // With two reads left, the first two reads only count down and the third returns the presence
  // bits.
  if (presenceReadsLeft_ > 0) {
    --presenceReadsLeft_;
    return;
  }
  ShowPresence();
}

// A command starts only with the link out of reset and no command in flight.
void HdAudioController::StartCommand() {
  if (!crstVisible_ || commandBusy_) return;
  // Taken before the push, this is the zero-based index of the accepted command, and
  // commandBusyReads uses it to override the default delay.
  uint32_t number = static_cast<uint32_t>(commands_.size());
  commands_.push_back(Memory(kImmediateCommand, 4));
  commandBusy_ = true;
  SetMemory(kImmediateStatus, 2, Memory(kImmediateStatus, 2) | kIcsBusy);
  auto it = options_.commandBusyReads.find(number);
  commandReadsLeft_ = it != options_.commandBusyReads.end() ? it->second : options_.commandDelayReads;
  // With no delay the command completes inside the write, so software never sees busy set.
  if (commandReadsLeft_ == 0 && !options_.commandStuckBusy) CompleteCommand();
}

void HdAudioController::OnStatusRead() {
  // A stuck command stays busy until the link enters reset, which clears commandBusy_.
  if (!commandBusy_ || options_.commandStuckBusy) return;
  if (commandReadsLeft_ > 0) {
    --commandReadsLeft_;
    return;
  }
  CompleteCommand();
}

// The codec at the command's address answers and the result becomes valid; with no codec there,
// busy ends without a result.
void HdAudioController::CompleteCommand() {
  commandBusy_ = false;
  // Only one command can be in flight, so the last one recorded is the one completing.
  uint32_t command = commands_.back();
  uint16_t status = static_cast<uint16_t>(Memory(kImmediateStatus, 2) & ~kIcsBusy);
  uint8_t address = HdaCodec::CodecAddress(command);
  if (HdaCodec* codec = Codec(address)) {
    SetMemory(kImmediateResponse, 4, codec->Receive(command));
    status = static_cast<uint16_t>(status | kIcsResultValid);
  } else {
    // The response register keeps its previous value when no codec answers.
    unanswered_.push_back(command);
  }
  SetMemory(kImmediateStatus, 2, status);
}

}  // namespace fwp
