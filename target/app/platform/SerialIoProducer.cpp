// Serial I/O on the machine's second 16550 UART (COM2, I/O 0x2F8), for the terminal driver. The
// UART is real: what is written leaves on QEMU's second serial line. Checks also see every byte
// written, and can inject bytes that Read returns before anything the UART receives.
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/SerialIo.h"

namespace target {
namespace {

constexpr UINT16 kComBase = 0x2F8;

// 16550 registers, offsets from the base; DLL/DLM replace RBR/IER while LCR.DLAB is set.
namespace Uart {
constexpr UINT16 kRbrThr = 0;
constexpr UINT16 kIer = 1;
constexpr UINT16 kDll = 0;
constexpr UINT16 kDlm = 1;
constexpr UINT16 kFcr = 2;
constexpr UINT16 kLcr = 3;
constexpr UINT16 kMcr = 4;
constexpr UINT16 kLsr = 5;
constexpr UINT16 kMsr = 6;
constexpr UINT16 kScr = 7;

constexpr UINT8 kFcrEnable = 0x01;
constexpr UINT8 kFcrClearReceive = 0x02;
constexpr UINT8 kFcrClearTransmit = 0x04;
constexpr UINT8 kLcrTwoStopBits = 0x04;
constexpr UINT8 kLcrParityEnable = 0x08;
constexpr UINT8 kLcrEvenParity = 0x10;
constexpr UINT8 kLcrStickParity = 0x20;
constexpr UINT8 kLcrDlab = 0x80;
constexpr UINT8 kMcrDtr = 0x01;
constexpr UINT8 kMcrRts = 0x02;
// OUT2 gates the interrupt line on PC hardware. It is kept set in each MCR value written here,
// though IER stays 0 and the port is polled.
constexpr UINT8 kMcrOut2 = 0x08;
constexpr UINT8 kMcrLoop = 0x10;
constexpr UINT8 kLsrDataReady = 0x01;
constexpr UINT8 kLsrThrEmpty = 0x20;
constexpr UINT8 kLsrTransmitterEmpty = 0x40;
constexpr UINT8 kMsrCts = 0x10;
constexpr UINT8 kMsrDsr = 0x20;
constexpr UINT8 kMsrRi = 0x40;
constexpr UINT8 kMsrDcd = 0x80;

constexpr UINT32 kClockOver16 = 115200;  // 1.8432 MHz / 16
constexpr UINT32 kFifoDepth = 16;
}  // namespace Uart

constexpr UINT32 kComUid = 1;                 // COM2
constexpr UINT32 kSerialHid = 0x050141D0;     // EISA PNP0501, a 16550-compatible UART
constexpr UINT32 kDefaultTimeout = 1000000;   // us
constexpr UINT32 kMaxTimeout = 100000000;     // us
constexpr UINT32 kPollStep = 10;              // us per Stall while waiting for the UART
constexpr UINTN kCaptureSize = 4096;
constexpr UINTN kInjectSize = 256;
// These are the outputs a caller may set. The remaining bits that GetControl reports are inputs or
// buffer states, and SetControl refuses them.
constexpr UINT32 kSettableControls = EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                                     EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;

#pragma pack(push, 1)
// Device path nodes follow one another without padding, hence the packing: 12 bytes of ACPI node,
// 19 of UART node and 4 of end node make 35.
struct SerialDevicePath {
  ACPI_HID_DEVICE_PATH Acpi;
  UART_DEVICE_PATH Uart;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(SerialDevicePath) == 35);
#pragma pack(pop)

// The whole state of the port in one pool block. The installed interfaces point into it
// (Protocol.Mode points at Mode, the handle at Path and Protocol), so it must not move or be freed
// while they are installed.
struct SerialPort {
  EFI_SERIAL_IO_PROTOCOL Protocol;
  SERIAL_IO_MODE Mode;
  SerialDevicePath Path;
  EFI_HANDLE Handle;
  // Bytes written since the last clear. Once the buffer is full, further bytes still go out on the
  // line but are not recorded.
  UINT8 Captured[kCaptureSize];
  UINTN CapturedCount;
  // A ring: InjectedHead is the next byte to read, and the next free slot is InjectedHead +
  // InjectedCount modulo the size.
  UINT8 Injected[kInjectSize];
  UINTN InjectedHead;
  UINTN InjectedCount;
};

// Null until SerialIoInstall succeeds in allocating the port. The protocol functions ignore their
// This argument and use this pointer without a test, so it has to be set before any of them runs.
constinit SerialPort* gPort = nullptr;

UINT8 In(UINT16 reg) { return PortRead8(static_cast<UINT16>(kComBase + reg)); }
void Out(UINT16 reg, UINT8 value) { PortWrite8(static_cast<UINT16>(kComBase + reg), value); }

// Waits until `bits` of the line status are set, for at most `timeout` microseconds.
bool WaitLineStatus(UINT8 bits, UINT32 timeout) {
  for (UINT32 waited = 0;; waited += kPollStep) {
    if ((In(Uart::kLsr) & bits) != 0) return true;
    if (waited >= timeout) return false;
    TheBootServices->Stall(kPollStep);
  }
}

// Writes the line settings of Mode to the UART.
void Program(const SERIAL_IO_MODE& mode) {
  // 9600 baud gives 115200 / 9600 = 12, and 300 baud gives 384 = 0x180, which is split into DLL
  // 0x80 and DLM 0x01.
  UINT32 divisor = Uart::kClockOver16 / static_cast<UINT32>(mode.BaudRate);
  // The two low bits of LCR code the length as data bits less 5, so 8 bits become 3.
  UINT8 lcr = static_cast<UINT8>(mode.DataBits - 5);
  if (mode.StopBits != OneStopBit) lcr |= Uart::kLcrTwoStopBits;  // 1.5 with 5 data bits, else 2
  switch (mode.Parity) {
    case EvenParity: lcr |= Uart::kLcrParityEnable | Uart::kLcrEvenParity; break;
    case OddParity: lcr |= Uart::kLcrParityEnable; break;
    // With stick parity the parity bit is constant: 1 (mark) when the even bit is clear, 0 (space)
    // when it is set.
    case MarkParity: lcr |= Uart::kLcrParityEnable | Uart::kLcrStickParity; break;
    case SpaceParity: lcr |= Uart::kLcrParityEnable | Uart::kLcrEvenParity | Uart::kLcrStickParity; break;
    default: break;
  }
  Out(Uart::kLcr, Uart::kLcrDlab);
  Out(Uart::kDll, static_cast<UINT8>(divisor));
  Out(Uart::kDlm, static_cast<UINT8>(divisor >> 8));
  // Writing the line settings also clears DLAB. This must come before the IER write, which would
  // otherwise land in the high divisor byte at the same offset.
  Out(Uart::kLcr, lcr);
  // No interrupts: the driver polls the line status.
  Out(Uart::kIer, 0);
  // Clearing the FIFOs drops received bytes that were not yet read, so a change of settings loses
  // pending UART input. Injected bytes are kept elsewhere and survive.
  Out(Uart::kFcr, Uart::kFcrEnable | Uart::kFcrClearReceive | Uart::kFcrClearTransmit);
}

void UpdatePathFromMode(SerialPort* port) {
  port->Path.Uart.BaudRate = port->Mode.BaudRate;
  port->Path.Uart.DataBits = static_cast<UINT8>(port->Mode.DataBits);
  port->Path.Uart.Parity = static_cast<UINT8>(port->Mode.Parity);
  port->Path.Uart.StopBits = static_cast<UINT8>(port->Mode.StopBits);
}

// Reprograms the UART from the current Mode without going back to defaults, and switches loopback
// off by rewriting MCR. Captured and injected bytes stay.
EFI_STATUS EFIAPI SerialReset(EFI_SERIAL_IO_PROTOCOL*) {
  Program(gPort->Mode);
  Out(Uart::kMcr, Uart::kMcrDtr | Uart::kMcrRts | Uart::kMcrOut2);
  while ((In(Uart::kLsr) & Uart::kLsrDataReady) != 0) In(Uart::kRbrThr);
  return EFI_SUCCESS;
}

// Zero or the default enumerator selects the default of each setting.
EFI_STATUS EFIAPI SerialSetAttributes(EFI_SERIAL_IO_PROTOCOL*, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                      EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  // The defaults go in before the range test, which also keeps a baud rate of 0 out of the
  // division there.
  if (BaudRate == 0) BaudRate = Uart::kClockOver16;
  if (ReceiveFifoDepth == 0) ReceiveFifoDepth = Uart::kFifoDepth;
  if (Timeout == 0) Timeout = kDefaultTimeout;
  if (Parity == DefaultParity) Parity = NoParity;
  if (DataBits == 0) DataBits = 8;
  if (StopBits == DefaultStopBits) StopBits = OneStopBit;
  // The divisor must fit in 16 bits, so 2 baud (57600) is accepted and 1 baud (115200) is not. LCR
  // has a single bit for long stops, meaning 1.5 with 5 data bits and 2 with more, so the other
  // combinations are refused.
  if (BaudRate > Uart::kClockOver16 || Uart::kClockOver16 / BaudRate > 0xFFFF || ReceiveFifoDepth > Uart::kFifoDepth ||
      Timeout > kMaxTimeout || Parity > SpaceParity || DataBits < 5 || DataBits > 8 || StopBits > TwoStopBits ||
      (StopBits == OneFiveStopBits && DataBits != 5) || (StopBits == TwoStopBits && DataBits == 5)) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing is changed until the settings have passed, so a refused call leaves Mode, the device
  // path and the UART as they were. The FIFO depth is stored in Mode but not programmed.
  SERIAL_IO_MODE& mode = gPort->Mode;
  mode.BaudRate = BaudRate;
  mode.ReceiveFifoDepth = ReceiveFifoDepth;
  mode.Timeout = Timeout;
  mode.Parity = Parity;
  mode.DataBits = DataBits;
  mode.StopBits = StopBits;
  UpdatePathFromMode(gPort);
  Program(mode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialSetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32 Control) {
  if ((Control & ~kSettableControls) != 0) return EFI_UNSUPPORTED;
  // The register is built from scratch, so a control missing from the argument is switched off,
  // not left as it was. A caller that wants to keep DTR and RTS while changing loopback has to
  // pass them again.
  UINT8 mcr = Uart::kMcrOut2;
  if ((Control & EFI_SERIAL_DATA_TERMINAL_READY) != 0) mcr |= Uart::kMcrDtr;
  if ((Control & EFI_SERIAL_REQUEST_TO_SEND) != 0) mcr |= Uart::kMcrRts;
  if ((Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) != 0) mcr |= Uart::kMcrLoop;
  Out(Uart::kMcr, mcr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialGetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32* Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 msr = In(Uart::kMsr);
  UINT8 mcr = In(Uart::kMcr);
  UINT8 lsr = In(Uart::kLsr);
  UINT32 c = 0;
  if ((msr & Uart::kMsrCts) != 0) c |= EFI_SERIAL_CLEAR_TO_SEND;
  if ((msr & Uart::kMsrDsr) != 0) c |= EFI_SERIAL_DATA_SET_READY;
  if ((msr & Uart::kMsrRi) != 0) c |= EFI_SERIAL_RING_INDICATE;
  if ((msr & Uart::kMsrDcd) != 0) c |= EFI_SERIAL_CARRIER_DETECT;
  if ((mcr & Uart::kMcrDtr) != 0) c |= EFI_SERIAL_DATA_TERMINAL_READY;
  if ((mcr & Uart::kMcrRts) != 0) c |= EFI_SERIAL_REQUEST_TO_SEND;
  if ((mcr & Uart::kMcrLoop) != 0) c |= EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  // Injected bytes count as input, so a driver that polls this bit before reading sees them just
  // like bytes from the UART.
  if ((lsr & Uart::kLsrDataReady) == 0 && gPort->InjectedCount == 0) c |= EFI_SERIAL_INPUT_BUFFER_EMPTY;
  if ((lsr & Uart::kLsrTransmitterEmpty) != 0) c |= EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  *Control = c;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SerialWrite(EFI_SERIAL_IO_PROTOCOL*, UINTN* BufferSize, VOID* Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  const auto* bytes = static_cast<const UINT8*>(Buffer);
  // On a timeout BufferSize is cut to the number of bytes handed over: if the third byte of five
  // finds no room, it becomes 2. On success it already holds the full count.
  for (UINTN i = 0; i < *BufferSize; ++i) {
    if (!WaitLineStatus(Uart::kLsrThrEmpty, gPort->Mode.Timeout)) {
      *BufferSize = i;
      return EFI_TIMEOUT;
    }
    Out(Uart::kRbrThr, bytes[i]);
    // Captured after the byte went to the UART, so a byte that timed out does not appear in the
    // record.
    if (gPort->CapturedCount < kCaptureSize) gPort->Captured[gPort->CapturedCount++] = bytes[i];
  }
  return EFI_SUCCESS;
}

// Injected bytes first, then the UART; each byte waits at most Mode.Timeout microseconds.
EFI_STATUS EFIAPI SerialRead(EFI_SERIAL_IO_PROTOCOL*, UINTN* BufferSize, VOID* Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  auto* bytes = static_cast<UINT8*>(Buffer);
  for (UINTN i = 0; i < *BufferSize; ++i) {
    if (gPort->InjectedCount != 0) {
      bytes[i] = gPort->Injected[gPort->InjectedHead];
      // The head wraps from 255 to 0.
      gPort->InjectedHead = (gPort->InjectedHead + 1) % kInjectSize;
      --gPort->InjectedCount;
      // An injected byte skips the UART wait, so Read returns it without delay even when the line
      // is silent.
      continue;
    }
    if (!WaitLineStatus(Uart::kLsrDataReady, gPort->Mode.Timeout)) {
      *BufferSize = i;
      return EFI_TIMEOUT;
    }
    bytes[i] = In(Uart::kRbrThr);
  }
  return EFI_SUCCESS;
}

// A UART answers when its scratch register keeps what is written to it.
bool UartPresent() {
  Out(Uart::kScr, 0x5A);
  bool first = In(Uart::kScr) == 0x5A;
  Out(Uart::kScr, 0xA5);
  return first && In(Uart::kScr) == 0xA5;
}

}  // namespace

EFI_STATUS SerialIoInstall(EFI_HANDLE* handle) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // There is one UART and one port, so a repeated call returns the first handle and leaves
  // settings and buffers alone.
  if (gPort != nullptr) {
    *handle = gPort->Handle;
    return EFI_SUCCESS;
  }
  if (!UartPresent()) return EFI_NOT_FOUND;
  // Zeroed memory matters: it gives empty buffers, clear reserved bytes in the path, and a null
  // Handle, which makes the firmware create a new handle.
  auto* port = static_cast<SerialPort*>(PoolAllocateZeroed(sizeof(SerialPort)));
  if (port == nullptr) return EFI_OUT_OF_RESOURCES;
  port->Mode = SERIAL_IO_MODE{0, kDefaultTimeout, Uart::kClockOver16, Uart::kFifoDepth, 8, NoParity, OneStopBit};
  port->Protocol = EFI_SERIAL_IO_PROTOCOL{
      .Revision = SERIAL_IO_INTERFACE_REVISION,
      .Reset = SerialReset,
      .SetAttributes = SerialSetAttributes,
      .SetControl = SerialSetControl,
      .GetControl = SerialGetControl,
      .Write = SerialWrite,
      .Read = SerialRead,
      .Mode = &port->Mode,
  };
  // Set after the Mode initializer, which leaves the mask at 0. It lists exactly the bits that
  // SerialGetControl can report.
  port->Mode.ControlMask = EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
                           EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY |
                           EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_INPUT_BUFFER_EMPTY |
                           EFI_SERIAL_OUTPUT_BUFFER_EMPTY;
  // Node lengths are two bytes, low byte first; these nodes are all shorter than 256 bytes, so the
  // high byte is 0.
  port->Path.Acpi.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  port->Path.Acpi.HID = kSerialHid;
  port->Path.Acpi.UID = kComUid;
  port->Path.Uart.Header = {MESSAGING_DEVICE_PATH, MSG_UART_DP, {sizeof(UART_DEVICE_PATH), 0}};
  port->Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  // This must come before SerialReset, which reaches the port through gPort. Drivers may also be
  // called as soon as the protocol is installed, so the UART is programmed before that.
  gPort = port;
  UpdatePathFromMode(port);
  SerialReset(&port->Protocol);

  EFI_STATUS status = TheBootServices->InstallMultipleProtocolInterfaces(
      &port->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &port->Path, &EFI_SERIAL_IO_PROTOCOL_GUID, &port->Protocol,
      nullptr);
  if (EFI_ERROR(status)) {
    // Cleared before the block is freed, so the functions below see no port instead of freed
    // memory, and a later call can try the install again.
    gPort = nullptr;
    TheBootServices->FreePool(port);
    return status;
  }
  *handle = port->Handle;
  return EFI_SUCCESS;
}

// Returns a view into the live buffer, not a copy: later writes extend it, and after a clear they
// overwrite it from the start. Without a port the result is null with a count of 0.
const UINT8* SerialWritten(UINTN* count) {
  *count = gPort != nullptr ? gPort->CapturedCount : 0;
  return gPort != nullptr ? gPort->Captured : nullptr;
}

void SerialWrittenClear() {
  if (gPort != nullptr) gPort->CapturedCount = 0;
}

EFI_STATUS SerialInject(const VOID* bytes, UINTN size) {
  if (gPort == nullptr) return EFI_NOT_READY;
  // All or nothing: a request that does not fit queues no byte. InjectedCount stays at or below
  // kInjectSize, so the subtraction cannot wrap.
  if (size > kInjectSize - gPort->InjectedCount) return EFI_OUT_OF_RESOURCES;
  const auto* b = static_cast<const UINT8*>(bytes);
  for (UINTN i = 0; i < size; ++i) {
    // With an empty ring and the head at 254, three bytes go to slots 254, 255 and 0.
    gPort->Injected[(gPort->InjectedHead + gPort->InjectedCount) % kInjectSize] = b[i];
    ++gPort->InjectedCount;
  }
  return EFI_SUCCESS;
}

// Sends nothing to the UART itself. It prints a request on the console that the runner answers by
// sending the bytes down the serial line, so success means that the request was printed, not that
// anything arrived.
EFI_STATUS SerialLineSend(const VOID* bytes, UINTN size) {
  if (size == 0 || size > kSerialLineSendMax || bytes == nullptr) return EFI_INVALID_PARAMETER;
  const auto* b = static_cast<const UINT8*>(bytes);
  Print("TARGET FEED ");
  // Two hex digits per byte without separators: 'l', 'i', 0x1B prints as 6c691b. The final dot
  // marks the end of the request.
  for (UINTN i = 0; i < size; ++i) Print("%02x", b[i]);
  Print(" .\n");
  return EFI_SUCCESS;
}

}  // namespace target
