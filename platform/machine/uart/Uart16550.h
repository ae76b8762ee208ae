// A 16550 UART as the PC's serial ports have it: eight byte-wide registers at a base port (COM1
// 0x3F8, COM2 0x2F8), 16-byte receive and transmit FIFOs, the divisor latch behind LCR.DLAB, the
// modem control and status lines with loopback, and the scratch register.
//
// The other end of the line belongs to the host: tests and the simulator put bytes on the line
// (Receive), take or watch what the port sent (TakeTransmitted, a sink callback) and set the
// modem inputs. Bytes move without line timing: a byte written to THR leaves at once unless the
// host holds the transmitter; bytes on the line enter the receive FIFO as it has room (the far
// end waits for the receiver, as with flow control), or all at once with ReceiveBurst, which
// overruns a full FIFO as a faster sender would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/Machine.h"

namespace fwp {

// Register offsets from the base and their bits, in datasheet order.
namespace uart {
inline constexpr uint16_t kRbr = 0;  // read, DLAB 0: receiver buffer
inline constexpr uint16_t kThr = 0;  // write, DLAB 0: transmitter holding
inline constexpr uint16_t kDll = 0;  // DLAB 1: divisor latch, low byte
inline constexpr uint16_t kIer = 1;  // DLAB 0: interrupt enable
inline constexpr uint16_t kDlm = 1;  // DLAB 1: divisor latch, high byte
inline constexpr uint16_t kIir = 2;  // read: interrupt identification
inline constexpr uint16_t kFcr = 2;  // write: FIFO control
inline constexpr uint16_t kLcr = 3;  // line control
inline constexpr uint16_t kMcr = 4;  // modem control
inline constexpr uint16_t kLsr = 5;  // line status
inline constexpr uint16_t kMsr = 6;  // modem status
inline constexpr uint16_t kScr = 7;  // scratch
inline constexpr uint16_t kRegisterCount = 8;

inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIerTransmitterEmpty = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIerMask = 0x0F;

inline constexpr uint8_t kIirNoInterrupt = 0x01;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirTransmitterEmpty = 0x02;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirCharacterTimeout = 0x0C;
inline constexpr uint8_t kIirFifosEnabled = 0xC0;

inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrClearReceive = 0x02;
inline constexpr uint8_t kFcrClearTransmit = 0x04;
inline constexpr uint8_t kFcrTriggerMask = 0xC0;  // 1, 4, 8 or 14 bytes

inline constexpr uint8_t kLcrWordLengthMask = 0x03;  // 5 + value data bits
inline constexpr uint8_t kLcrStopBits = 0x04;        // 1.5 (5 data bits) or 2 stop bits
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kMcrLoop = 0x10;
inline constexpr uint8_t kMcrMask = 0x1F;

inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThrEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr uint8_t kLsrFifoError = 0x80;
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRi = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRi = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;
inline constexpr uint8_t kMsrLines = 0xF0;

inline constexpr uint16_t kCom1Base = 0x3F8;
inline constexpr uint16_t kCom2Base = 0x2F8;
inline constexpr uint32_t kFifoDepth = 16;
inline constexpr uint32_t kInputClock = 1843200;  // Hz; the baud rate is clock / (16 * divisor)
}  // namespace uart

class Uart16550 : public IoDevice {
 public:
  using Sink = std::function<void(uint8_t)>;
  using Poller = std::function<void(Uart16550&)>;
  enum class StopBits { One, OneAndHalf, Two };

  explicit Uart16550(std::string name) : name_(std::move(name)) {}
  ~Uart16550() override;

  // Maps the eight ports at `base`; At(machine, base) finds the port afterwards.
  void Attach(Machine& machine, uint16_t base);
  static Uart16550* At(const Machine& machine, uint16_t base);
  const std::string& Name() const { return name_; }
  uint16_t Base() const { return base_; }

  // Byte-wide registers; a wider access is split into byte accesses at consecutive ports.
  uint32_t IoRead(uint16_t port, uint32_t width) override;
  void IoWrite(uint16_t port, uint32_t width, uint32_t value) override;

  // ---- the far end of the line ----
  // Bytes sent to this port; they enter the receive FIFO as it has room.
  void Receive(std::string_view bytes);
  void Receive(const std::vector<uint8_t>& bytes) { Receive(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); }
  // Bytes that arrive at once: what does not fit in the receive FIFO is lost and sets the
  // overrun bit.
  void ReceiveBurst(std::string_view bytes);
  // Bytes sent to this port that software has not read yet (FIFO and line).
  size_t PendingReceive() const { return rxFifo_.size() + line_.size(); }
  // Everything the port sent on the line, in order; Take empties it.
  const std::vector<uint8_t>& Transmitted() const { return transmitted_; }
  std::vector<uint8_t> TakeTransmitted();
  // Called with each byte as it leaves the port (a live console streams them).
  void SetTransmitSink(Sink sink) { sink_ = std::move(sink); }
  // While held, written bytes wait in the transmit FIFO (THR stays full once it has 16).
  void HoldTransmit(bool hold);
  // Called when software finds the receiver empty (a line status or receiver read with no
  // data), so that a live console can move what the user typed onto the line.
  void SetReceivePoller(Poller poller) { poller_ = std::move(poller); }
  // The modem inputs CTS, DSR, RI and DCD (the MSR's top four bits); power-on: CTS, DSR, DCD.
  void SetModemInputs(uint8_t lines);

  // ---- state, as the registers hold it ----
  uint16_t Divisor() const { return divisor_; }
  // clock / (16 * divisor); 0 while the divisor is 0.
  uint32_t BaudRate() const;
  uint32_t DataBits() const { return 5u + (lcr_ & uart::kLcrWordLengthMask); }
  char Parity() const;  // 'N', 'O', 'E', 'M' or 'S'
  StopBits Stop() const;
  bool FifosEnabled() const { return (fcr_ & uart::kFcrEnable) != 0; }
  // Bytes at which the receive FIFO raises its data interrupt: 1, 4, 8 or 14.
  uint32_t TriggerLevel() const;
  bool Loopback() const { return (mcr_ & uart::kMcrLoop) != 0; }
  uint8_t Ier() const { return ier_; }
  uint8_t Lcr() const { return lcr_; }
  uint8_t Mcr() const { return mcr_; }
  uint8_t Scratch() const { return scr_; }
  // The interrupt output (OUT2 gates it onto the bus in a PC; this reports the request itself).
  bool InterruptPending() const { return Identify() != uart::kIirNoInterrupt; }

 private:
  uint8_t ReadRegister(uint16_t offset);
  void WriteRegister(uint16_t offset, uint8_t value);
  uint8_t Identify() const;
  uint8_t LineStatus() const;
  uint8_t ModemStatus() const;
  uint8_t WordMask() const { return static_cast<uint8_t>(0xFF >> (3 - (lcr_ & uart::kLcrWordLengthMask))); }
  size_t ReceiveCapacity() const { return FifosEnabled() ? uart::kFifoDepth : 1; }
  size_t TransmitCapacity() const { return FifosEnabled() ? uart::kFifoDepth : 1; }
  void FillReceiveFifo();
  void PushReceived(uint8_t byte);
  void Transmit(uint8_t byte);
  void DrainTransmitter();
  void ChangeModemLines(uint8_t before, uint8_t after);
  void PollIfEmpty();

  std::string name_;
  uint16_t base_ = 0;
  const Machine* attachedTo_ = nullptr;

  uint16_t divisor_ = 0;
  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t lsrErrors_ = 0;  // sticky until LSR is read
  uint8_t msrDeltas_ = 0;  // sticky until MSR is read
  uint8_t modemInputs_ = uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd;
  bool thrEmptyInterrupt_ = false;  // set when THR empties, cleared by an IIR read or a THR write

  std::deque<uint8_t> rxFifo_;
  std::deque<uint8_t> line_;
  std::deque<uint8_t> txFifo_;
  bool holdTransmit_ = false;
  std::vector<uint8_t> transmitted_;
  Sink sink_;
  Poller poller_;
  bool polling_ = false;
};

}  // namespace fwp
