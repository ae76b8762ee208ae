/*
 * Port accesses are split into bytes and passed to a register decoder that moves data between
 * queues. Incoming bytes wait on the line, enter the receive FIFO while it has room and leave
 * through a receiver read; written bytes pass through the transmit FIFO to a log and an optional
 * sink, or back into the receiver in loopback. Line status, modem status and interrupt
 * identification are computed on demand from the queues and sticky flags. Nothing runs in the
 * background, so a step that frees receiver room or reconnects the line must refill the FIFO
 * itself.
 */
#include "platform/machine/uart/Uart16550.h"

#include <map>
#include <utility>

namespace fwp {
namespace {
// Which port each live machine has at each base, for the board, reports and tests that hold
// only the machine.
std::map<std::pair<const Machine*, uint16_t>, Uart16550*>& Attached() {
  // Built on first use and shared by all ports; it holds plain pointers, so it keeps neither
  // machines nor ports alive.
  static std::map<std::pair<const Machine*, uint16_t>, Uart16550*> attached;
  return attached;
}
}  // namespace

using namespace uart;

Uart16550::~Uart16550() {
  auto it = Attached().find({attachedTo_, base_});
  // A port attached later at the same machine and base replaces the entry, so only an entry that
  // still points here is erased. A port that was never attached looks up a null machine and finds
  // nothing.
  if (it != Attached().end() && it->second == this) Attached().erase(it);
}

void Uart16550::Attach(Machine& machine, uint16_t base) {
  base_ = base;
  attachedTo_ = &machine;
  machine.MapIo(base, kRegisterCount, this, name_);
  Attached()[{&machine, base}] = this;
}

Uart16550* Uart16550::At(const Machine& machine, uint16_t base) {
  auto it = Attached().find({&machine, base});
  return it == Attached().end() ? nullptr : it->second;
}

uint32_t Uart16550::IoRead(uint16_t port, uint32_t width) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    // The subtraction is unsigned: a port below the base wraps to a huge offset and reads 0xFF,
    // like one past the eighth register.
    const uint32_t offset = port + i - base_;
    const uint8_t byte = offset < kRegisterCount ? ReadRegister(static_cast<uint16_t>(offset)) : 0xFF;
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void Uart16550::IoWrite(uint16_t port, uint32_t width, uint32_t value) {
  // The lowest byte goes to the lowest port first, so a four-byte write at offset 0 treats offsets
  // 0 and 1 under the old DLAB and only then changes LCR.
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t offset = port + i - base_;
    if (offset < kRegisterCount) WriteRegister(static_cast<uint16_t>(offset), static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t Uart16550::ReadRegister(uint16_t offset) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr: {
      if (dlab) return static_cast<uint8_t>(divisor_);
      PollIfEmpty();
      if (rxFifo_.empty()) return 0;  // the last byte stays in a real receiver; nothing new
      const uint8_t byte = rxFifo_.front();
      rxFifo_.pop_front();
      // The freed place is filled at once; with the FIFOs off the capacity is 1, so this is how
      // the next line byte becomes readable.
      FillReceiveFifo();
      return byte;
    }
    case kIer:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case kIir: {
      const uint8_t id = Identify();
      // Only a read that reports the transmitter source acknowledges it; if a higher source was
      // reported, the request stays for a later read.
      if (id == kIirTransmitterEmpty) thrEmptyInterrupt_ = false;
      return static_cast<uint8_t>(id | (FifosEnabled() ? kIirFifosEnabled : 0));
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      // Polling comes first so that bytes the poller supplies already show as data ready in this
      // status.
      PollIfEmpty();
      const uint8_t status = LineStatus();
      lsrErrors_ = 0;
      return status;
    }
    case kMsr: {
      const uint8_t status = ModemStatus();
      msrDeltas_ = 0;
      return status;
    }
    case kScr:
      return scr_;
    default:
      return 0xFF;
  }
}

void Uart16550::WriteRegister(uint16_t offset, uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        Transmit(static_cast<uint8_t>(value & WordMask()));
      }
      return;
    case kIer:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        // Only a 0 to 1 change of the enable bit counts, so rewriting IER does not bring back a
        // request already acknowledged.
        const bool wasEnabled = (ier_ & kIerTransmitterEmpty) != 0;
        ier_ = value & kIerMask;
        // Enabling the transmitter interrupt with THR already empty raises it at once.
        if (!wasEnabled && (ier_ & kIerTransmitterEmpty) != 0 && txFifo_.empty()) thrEmptyInterrupt_ = true;
      }
      return;
    case kFcr: {
      const bool enable = (value & kFcrEnable) != 0;
      if (enable != FifosEnabled()) {  // switching the FIFOs on or off empties them
        rxFifo_.clear();
        txFifo_.clear();
      }
      if (enable) {
        if ((value & kFcrClearReceive) != 0) rxFifo_.clear();
        if ((value & kFcrClearTransmit) != 0) txFifo_.clear();
        // The clear bits act once and are not stored; the enable and trigger bits persist.
        fcr_ = static_cast<uint8_t>(value & (kFcrEnable | kFcrTriggerMask));
      } else {
        fcr_ = 0;
      }
      // This must follow the update of fcr_, which sets the capacity. Clearing leaves the line
      // queue alone, so waiting bytes move in here.
      FillReceiveFifo();
      return;
    }
    case kLcr:
      lcr_ = value;
      return;
    case kMcr: {
      // Entering loopback can itself set deltas: with the power-on inputs and MCR written as 0x10,
      // the lines go from 0xB0 to 0 and CTS, DSR and DCD are all marked changed.
      const uint8_t before = ModemStatus() & kMsrLines;
      mcr_ = value & kMcrMask;
      ChangeModemLines(before, ModemStatus() & kMsrLines);
      FillReceiveFifo();  // leaving loopback reconnects the line
      return;
    }
    case kLsr:
    case kMsr:
      return;  // read-only (factory test registers on some parts)
    case kScr:
      scr_ = value;
      return;
    default:
      return;
  }
}

// The order of the tests is the interrupt priority, highest first. With a trigger level of 8,
// three waiting bytes give the timeout code and eight give received data.
uint8_t Uart16550::Identify() const {
  if ((ier_ & kIerLineStatus) != 0 && lsrErrors_ != 0) return kIirLineStatus;
  if ((ier_ & kIerReceivedData) != 0 && !rxFifo_.empty()) {
    if (!FifosEnabled() || rxFifo_.size() >= TriggerLevel()) return kIirReceivedData;
    // Without line timing the four character times of silence have always passed.
    return kIirCharacterTimeout;
  }
  if ((ier_ & kIerTransmitterEmpty) != 0 && thrEmptyInterrupt_) return kIirTransmitterEmpty;
  if ((ier_ & kIerModemStatus) != 0 && msrDeltas_ != 0) return kIirModemStatus;
  return kIirNoInterrupt;
}

uint8_t Uart16550::LineStatus() const {
  uint8_t status = lsrErrors_;
  if (!rxFifo_.empty()) status |= kLsrDataReady;
  // In FIFO mode THRE means the whole transmit FIFO is empty, as in the holding register mode.
  if (txFifo_.empty()) status |= kLsrThrEmpty | kLsrTransmitterEmpty;
  return status;
}

uint8_t Uart16550::ModemStatus() const {
  uint8_t lines = modemInputs_;
  if (Loopback()) {
    lines = 0;
    if ((mcr_ & kMcrRts) != 0) lines |= kMsrCts;
    if ((mcr_ & kMcrDtr) != 0) lines |= kMsrDsr;
    if ((mcr_ & kMcrOut1) != 0) lines |= kMsrRi;
    if ((mcr_ & kMcrOut2) != 0) lines |= kMsrDcd;
  }
  return static_cast<uint8_t>(lines | msrDeltas_);
}

void Uart16550::ChangeModemLines(uint8_t before, uint8_t after) {
  const uint8_t changed = before ^ after;
  if ((changed & kMsrCts) != 0) msrDeltas_ |= kMsrDeltaCts;
  if ((changed & kMsrDsr) != 0) msrDeltas_ |= kMsrDeltaDsr;
  // RI counts only when it goes from set to clear; the other three lines count in both directions.
  if ((before & kMsrRi) != 0 && (after & kMsrRi) == 0) msrDeltas_ |= kMsrTrailingRi;
  if ((changed & kMsrDcd) != 0) msrDeltas_ |= kMsrDeltaDcd;
}

void Uart16550::SetModemInputs(uint8_t lines) {
  const uint8_t before = ModemStatus() & kMsrLines;
  // In loopback the new inputs are stored but hidden by ModemStatus, so they cause no deltas until
  // loopback ends.
  modemInputs_ = lines & kMsrLines;
  ChangeModemLines(before, ModemStatus() & kMsrLines);
}

// Integer division drops the fraction: divisor 12 gives 1843200 / 192 = 9600, and 0xFFFF gives 1.
uint32_t Uart16550::BaudRate() const { return divisor_ == 0 ? 0 : kInputClock / (16u * divisor_); }

char Uart16550::Parity() const {
  if ((lcr_ & kLcrParityEnable) == 0) return 'N';
  const bool even = (lcr_ & kLcrEvenParity) != 0;
  if ((lcr_ & kLcrStickParity) != 0) return even ? 'S' : 'M';
  return even ? 'E' : 'O';
}

Uart16550::StopBits Uart16550::Stop() const {
  if ((lcr_ & kLcrStopBits) == 0) return StopBits::One;
  return DataBits() == 5 ? StopBits::OneAndHalf : StopBits::Two;
}

uint32_t Uart16550::TriggerLevel() const {
  static constexpr uint32_t kLevels[4] = {1, 4, 8, 14};
  // The top two FCR bits are the index: 0x80 >> 6 is 2, which selects 8. With the FIFOs off fcr_
  // is 0 and the level is 1.
  return kLevels[(fcr_ & kFcrTriggerMask) >> 6];
}

void Uart16550::Receive(std::string_view bytes) {
  for (char c : bytes) line_.push_back(static_cast<uint8_t>(c));
  FillReceiveFifo();
}

void Uart16550::ReceiveBurst(std::string_view bytes) {
  // Bytes already waiting on the line go in first, which keeps arrival order; if they fill the
  // FIFO, the whole burst is lost.
  FillReceiveFifo();
  if (Loopback()) return;  // the line is disconnected from the receiver
  for (char c : bytes) PushReceived(static_cast<uint8_t>(c));
}

// Line bytes enter the receiver while it has room; in loopback the line is disconnected.
void Uart16550::FillReceiveFifo() {
  if (Loopback()) return;
  while (!line_.empty() && rxFifo_.size() < ReceiveCapacity()) {
    // The mask is applied on entry to the FIFO, so the word length in force then counts, not the
    // one at arrival.
    rxFifo_.push_back(static_cast<uint8_t>(line_.front() & WordMask()));
    line_.pop_front();
  }
}

void Uart16550::PushReceived(uint8_t byte) {
  // A full receiver keeps its old bytes and drops the new one; looped-back bytes follow the same
  // rule.
  if (rxFifo_.size() >= ReceiveCapacity()) {
    lsrErrors_ |= kLsrOverrun;
    return;
  }
  rxFifo_.push_back(static_cast<uint8_t>(byte & WordMask()));
}

void Uart16550::Transmit(uint8_t byte) {
  thrEmptyInterrupt_ = false;
  if (txFifo_.size() >= TransmitCapacity()) return;  // written over a full FIFO: lost
  txFifo_.push_back(byte);
  DrainTransmitter();
}

void Uart16550::DrainTransmitter() {
  // Leaving early on an empty FIFO keeps the release of an idle transmitter from raising a THR
  // empty request.
  if (holdTransmit_ || txFifo_.empty()) return;
  while (!txFifo_.empty()) {
    const uint8_t byte = txFifo_.front();
    txFifo_.pop_front();
    if (Loopback()) {
      PushReceived(byte);
    } else {
      transmitted_.push_back(byte);
      if (sink_) sink_(byte);
    }
  }
  thrEmptyInterrupt_ = true;
}

void Uart16550::HoldTransmit(bool hold) {
  holdTransmit_ = hold;
  DrainTransmitter();
}

std::vector<uint8_t> Uart16550::TakeTransmitted() {
  std::vector<uint8_t> taken;
  taken.swap(transmitted_);
  return taken;
}

void Uart16550::PollIfEmpty() {
  // The poller may read registers of this port, which would lead back here; polling_ stops that
  // recursion.
  if (!rxFifo_.empty() || !line_.empty() || !poller_ || polling_) return;
  polling_ = true;
  poller_(*this);
  polling_ = false;
  FillReceiveFifo();
}

}  // namespace fwp
