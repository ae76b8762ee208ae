#include "platform/providers/serial/SerialIoProvider.h"

#include <cstring>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/Platform.h"
#include "platform/machine/uart/Uart16550.h"

namespace fwp {
namespace {

using namespace uart;

constexpr UINT32 kClockOver16 = kInputClock / 16;  // the baud rate of divisor 1

// Where the Uart node's fields lie in the installed path: Acpi node (12 bytes), then the Uart node.
constexpr size_t kUartNode = sizeof(ACPI_HID_DEVICE_PATH);
constexpr size_t kUartBaud = kUartNode + offsetof(UART_DEVICE_PATH, BaudRate);
constexpr size_t kUartDataBits = kUartNode + offsetof(UART_DEVICE_PATH, DataBits);
constexpr size_t kUartParity = kUartNode + offsetof(UART_DEVICE_PATH, Parity);
constexpr size_t kUartStopBits = kUartNode + offsetof(UART_DEVICE_PATH, StopBits);

SerialIoPort* Owner(EFI_SERIAL_IO_PROTOCOL* This) { return SerialIoPort::FromProtocol(This); }

}  // namespace

SerialIoPort::SerialIoPort(Platform& platform, uint16_t base, uint32_t index)
    : platform_(platform), base_(base), index_(index) {
  record_.protocol = EFI_SERIAL_IO_PROTOCOL{
      .Revision = SERIAL_IO_INTERFACE_REVISION,
      .Reset = Reset,
      .SetAttributes = SetAttributes,
      .SetControl = SetControl,
      .GetControl = GetControl,
      .Write = Write,
      .Read = Read,
      .Mode = &mode_,
  };
  record_.signature = kSignature;
  record_.owner = this;
  mode_ = SERIAL_IO_MODE{kControlMask, kDefaultTimeout, kDefaultBaudRate, kFifoDepth, kDefaultDataBits, NoParity,
                         OneStopBit};
  path_ = DevicePathBuilder()
              .Acpi(kSerialPortHid, index)
              .Uart(mode_.BaudRate, static_cast<uint8_t>(mode_.DataBits), static_cast<uint8_t>(mode_.Parity),
                    static_cast<uint8_t>(mode_.StopBits))
              .Build();
}

SerialIoPort* SerialIoPort::FromProtocol(EFI_SERIAL_IO_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  auto* record = reinterpret_cast<Record*>(protocol);
  return record->signature == kSignature ? record->owner : nullptr;
}

EFI_STATUS SerialIoPort::Install(bool hotPlug) {
  Out(kScr, 0x5A);
  const bool first = In(kScr) == 0x5A;
  Out(kScr, 0xA5);
  if (!first || In(kScr) != 0xA5) return EFI_NOT_FOUND;
  hotPlug_ = hotPlug;
  DoReset();

  ProtocolDatabase& db = platform_.Protocols();
  db.PushRunning("serial-port");
  std::vector<std::pair<const EFI_GUID*, VOID*>> pairs = {{&EFI_SERIAL_IO_PROTOCOL_GUID, &record_.protocol},
                                                          {&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data()}};
  if (hotPlug) pairs.push_back({&HOT_PLUG_MARKER_GUID, nullptr});
  EFI_STATUS status = db.InstallMultiple(&handle_, pairs);
  db.PopRunning();
  return status;
}

uint8_t SerialIoPort::In(uint16_t reg) {
  return static_cast<uint8_t>(platform_.Hardware().IoRead(static_cast<uint16_t>(base_ + reg), 1));
}

void SerialIoPort::Out(uint16_t reg, uint8_t value) {
  platform_.Hardware().IoWrite(static_cast<uint16_t>(base_ + reg), 1, value);
}

// A line status read clears the receive error bits; they are kept until a Read reports them.
uint8_t SerialIoPort::ReadLineStatus() {
  const uint8_t status = In(kLsr);
  lineErrors_ |= status & kLsrErrors;
  return status;
}

// One character time at the programmed rate (start, data, parity and stop bits), at least 1 us:
// the step in which Read and Write wait for the UART.
UINTN SerialIoPort::CharacterTime() const {
  const uint64_t bits = 1 + mode_.DataBits + (mode_.Parity == NoParity ? 0 : 1) + (mode_.StopBits == OneStopBit ? 1 : 2);
  const uint64_t us = bits * 1000000 / mode_.BaudRate;
  return us == 0 ? 1 : static_cast<UINTN>(us);
}

// Waits until one of `bits` is set in the line status, for at most Mode.Timeout microseconds.
bool SerialIoPort::WaitLineStatus(uint8_t bits) {
  const UINTN step = CharacterTime();
  for (uint64_t waited = 0;; waited += step) {
    if ((ReadLineStatus() & bits) != 0) return true;
    if (waited >= mode_.Timeout) return false;
    platform_.BootServices()->Stall(step);
  }
}

// Writes Mode's line settings to the UART: divisor, word length, stop bits, parity, the FIFOs
// (emptied), and no interrupts (every member polls).
void SerialIoPort::Program() {
  const auto divisor = static_cast<uint16_t>(kClockOver16 / mode_.BaudRate);
  uint8_t lcr = static_cast<uint8_t>(mode_.DataBits - 5);
  if (mode_.StopBits != OneStopBit) lcr |= kLcrStopBits;
  switch (mode_.Parity) {
    case OddParity: lcr |= kLcrParityEnable; break;
    case EvenParity: lcr |= kLcrParityEnable | kLcrEvenParity; break;
    case MarkParity: lcr |= kLcrParityEnable | kLcrStickParity; break;
    case SpaceParity: lcr |= kLcrParityEnable | kLcrEvenParity | kLcrStickParity; break;
    default: break;
  }
  Out(kLcr, kLcrDlab);
  Out(kDll, static_cast<uint8_t>(divisor));
  Out(kDlm, static_cast<uint8_t>(divisor >> 8));
  Out(kLcr, lcr);
  Out(kIer, 0);
  const uint8_t fifo = mode_.ReceiveFifoDepth > 1 ? kFcrEnable | kFcrClearReceive | kFcrClearTransmit : 0;
  Out(kFcr, fifo);
}

void SerialIoPort::UpdatePath() {
  const UINT64 baud = mode_.BaudRate;
  std::memcpy(path_.data() + kUartBaud, &baud, sizeof baud);
  path_[kUartDataBits] = static_cast<uint8_t>(mode_.DataBits);
  path_[kUartParity] = static_cast<uint8_t>(mode_.Parity);
  path_[kUartStopBits] = static_cast<uint8_t>(mode_.StopBits);
}

// Reprograms the UART with the current settings, empties its FIFOs and raises DTR, RTS and
// OUT2 (loopback off).
EFI_STATUS SerialIoPort::DoReset() {
  Program();
  Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  lineErrors_ = 0;
  In(kLsr);
  return EFI_SUCCESS;
}

// Zero (or the default enumerator) selects each setting's default. The baud rate is rounded to
// the nearest the divisor can make, and Mode shows the rate the UART then runs at; a receive
// depth of 1 turns the FIFOs off, more uses the 16-byte FIFO.
EFI_STATUS SerialIoPort::DoSetAttributes(UINT64 baudRate, UINT32 receiveFifoDepth, UINT32 timeout,
                                         EFI_PARITY_TYPE parity, UINT8 dataBits, EFI_STOP_BITS_TYPE stopBits) {
  if (baudRate == 0) baudRate = kDefaultBaudRate;
  if (receiveFifoDepth == 0) receiveFifoDepth = kFifoDepth;
  if (timeout == 0) timeout = kDefaultTimeout;
  if (parity == DefaultParity) parity = NoParity;
  if (dataBits == 0) dataBits = kDefaultDataBits;
  if (stopBits == DefaultStopBits) stopBits = OneStopBit;
  if (baudRate > kClockOver16 || receiveFifoDepth > kFifoDepth || timeout > kMaxTimeout || parity > SpaceParity ||
      dataBits < 5 || dataBits > 8 || stopBits > TwoStopBits || (stopBits == OneFiveStopBits && dataBits != 5) ||
      (stopBits == TwoStopBits && dataBits == 5)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 divisor = (kClockOver16 + baudRate / 2) / baudRate;
  if (divisor > 0xFFFF) return EFI_INVALID_PARAMETER;

  mode_.BaudRate = kClockOver16 / divisor;
  mode_.ReceiveFifoDepth = receiveFifoDepth > 1 ? kFifoDepth : 1;
  mode_.Timeout = timeout;
  mode_.Parity = parity;
  mode_.DataBits = dataBits;
  mode_.StopBits = stopBits;
  Program();
  UpdatePath();
  return EFI_SUCCESS;
}

EFI_STATUS SerialIoPort::DoSetControl(UINT32 control) {
  if ((control & ~kSettableControls) != 0) return EFI_UNSUPPORTED;
  uint8_t mcr = kMcrOut2;
  if ((control & EFI_SERIAL_DATA_TERMINAL_READY) != 0) mcr |= kMcrDtr;
  if ((control & EFI_SERIAL_REQUEST_TO_SEND) != 0) mcr |= kMcrRts;
  if ((control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) != 0) mcr |= kMcrLoop;
  Out(kMcr, mcr);
  return EFI_SUCCESS;
}

EFI_STATUS SerialIoPort::DoGetControl(UINT32* control) {
  if (control == nullptr) return EFI_INVALID_PARAMETER;
  const uint8_t msr = In(kMsr);
  const uint8_t mcr = In(kMcr);
  const uint8_t lsr = ReadLineStatus();
  UINT32 c = 0;
  if ((msr & kMsrCts) != 0) c |= EFI_SERIAL_CLEAR_TO_SEND;
  if ((msr & kMsrDsr) != 0) c |= EFI_SERIAL_DATA_SET_READY;
  if ((msr & kMsrRi) != 0) c |= EFI_SERIAL_RING_INDICATE;
  if ((msr & kMsrDcd) != 0) c |= EFI_SERIAL_CARRIER_DETECT;
  if ((mcr & kMcrDtr) != 0) c |= EFI_SERIAL_DATA_TERMINAL_READY;
  if ((mcr & kMcrRts) != 0) c |= EFI_SERIAL_REQUEST_TO_SEND;
  if ((mcr & kMcrLoop) != 0) c |= EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  if ((lsr & kLsrDataReady) == 0) c |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  if ((lsr & kLsrTransmitterEmpty) != 0) c |= EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  *control = c;
  return EFI_SUCCESS;
}

// Each byte waits at most Mode.Timeout for room in the transmitter; on a timeout *BufferSize
// says how many bytes left.
EFI_STATUS SerialIoPort::DoWrite(UINTN* bufferSize, VOID* buffer) {
  if (bufferSize == nullptr || (*bufferSize != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (UINTN i = 0; i < *bufferSize; ++i) {
    if (!WaitLineStatus(kLsrThrEmpty)) {
      *bufferSize = i;
      return EFI_TIMEOUT;
    }
    Out(kThr, bytes[i]);
  }
  return EFI_SUCCESS;
}

// Each byte waits at most Mode.Timeout; on a timeout *BufferSize says how many arrived. A
// receive error (overrun, parity, framing, break) seen since the last Read ends the Read with
// EFI_DEVICE_ERROR before the next byte is taken, so the bytes after it stay in the UART.
EFI_STATUS SerialIoPort::DoRead(UINTN* bufferSize, VOID* buffer) {
  if (bufferSize == nullptr || (*bufferSize != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < *bufferSize; ++i) {
    const bool ready = WaitLineStatus(kLsrDataReady);
    if (lineErrors_ != 0) {
      lineErrors_ = 0;
      *bufferSize = i;
      return EFI_DEVICE_ERROR;
    }
    if (!ready) {
      *bufferSize = i;
      return EFI_TIMEOUT;
    }
    bytes[i] = In(kRbr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialIoPort::Reset(EFI_SERIAL_IO_PROTOCOL* This) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER : port->DoReset();
}

EFI_STATUS EFIAPI SerialIoPort::SetAttributes(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                              UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                              EFI_STOP_BITS_TYPE StopBits) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER
                         : port->DoSetAttributes(BaudRate, ReceiveFifoDepth, Timeout, Parity, DataBits, StopBits);
}

EFI_STATUS EFIAPI SerialIoPort::SetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER : port->DoSetControl(Control);
}

EFI_STATUS EFIAPI SerialIoPort::GetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER : port->DoGetControl(Control);
}

EFI_STATUS EFIAPI SerialIoPort::Write(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER : port->DoWrite(BufferSize, Buffer);
}

EFI_STATUS EFIAPI SerialIoPort::Read(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer) {
  SerialIoPort* port = Owner(This);
  return port == nullptr ? EFI_INVALID_PARAMETER : port->DoRead(BufferSize, Buffer);
}

}  // namespace fwp
