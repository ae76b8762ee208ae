// The platform's serial I/O protocol over the 16550 model: what Install programs, every member
// against the UART's registers and the line, the timeouts on the virtual clock, and the board's
// two ports with their device paths and the hot-plug setting.
#include <cstring>
#include <string>
#include <vector>

#include "platform/board/Settings.h"
#include "platform/board/components/SerialBoard.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/machine/uart/Uart16550.h"
#include "platform/providers/serial/SerialIoProvider.h"
#include "platform/testing/FwTest.h"

namespace {

using namespace fwp::uart;
using fwp::Access;
using fwp::Dir;
using fwp::SerialIoPort;
using fwp::Space;
using fwp::Uart16550;

// Fixture with one UART model at COM1 and the port under test installed over it, so a test starts
// from the default line settings: 115200 baud, 8 data bits, no parity, one stop bit, FIFOs on.
class SerialIoTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    // The model has to be attached first: Install probes the scratch register and gives
    // EFI_NOT_FOUND when no UART answers.
    uart_.Attach(machine(), kCom1Base);
    ASSERT_EQ(port_.Install(), EFI_SUCCESS);
    io_ = port_.Protocol();
  }
  // Event time counts in units of 100 ns, so ten of them make one microsecond, the unit of
  // Mode.Timeout.
  uint64_t NowUs() { return platform().Events().Now() / 10; }
  EFI_STATUS WriteText(const std::string& text, UINTN* size) {
    *size = text.size();
    // The cast only satisfies the VOID* parameter; the driver reads from this buffer and does not
    // write to it. On return *size is the number of bytes the UART accepted.
    return io_->Write(io_, size, const_cast<char*>(text.data()));
  }
  std::string Line() { return std::string(uart_.Transmitted().begin(), uart_.Transmitted().end()); }

  Uart16550 uart_{"com1"};
  // The constructor builds the record and the path but does no port I/O, so the port can exist
  // before SetUp attaches the UART.
  SerialIoPort port_{platform(), kCom1Base, 0};
  EFI_SERIAL_IO_PROTOCOL* io_ = nullptr;
};

TEST_F(SerialIoTest, InstallProgramsDefaultsAndPublishesProtocolAndPath) {
  EXPECT_EQ(uart_.BaudRate(), 115200u);
  EXPECT_EQ(uart_.Lcr(), 0x03) << "8 data bits, no parity, one stop bit, DLAB clear";
  EXPECT_EQ(uart_.Mcr(), kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(uart_.FifosEnabled());
  EXPECT_EQ(uart_.Ier(), 0);

  const SERIAL_IO_MODE& mode = *io_->Mode;
  EXPECT_EQ(io_->Revision, SERIAL_IO_INTERFACE_REVISION);
  EXPECT_EQ(mode.ControlMask, SerialIoPort::kControlMask);
  EXPECT_EQ(mode.Timeout, 1000000u);
  EXPECT_EQ(mode.BaudRate, 115200u);
  EXPECT_EQ(mode.ReceiveFifoDepth, 16u);
  EXPECT_EQ(mode.DataBits, 8u);
  EXPECT_EQ(mode.Parity, static_cast<UINT32>(NoParity));
  EXPECT_EQ(mode.StopBits, static_cast<UINT32>(OneStopBit));

  VOID* found = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(port_.Handle(), const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  EXPECT_EQ(found, io_);
  ASSERT_EQ(bs()->HandleProtocol(port_.Handle(), const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &found),
            EFI_SUCCESS);
  // Multi-byte fields are little-endian: the HID 0x050141D0 is stored as D0 41 01 05, and 115200
  // (0x1C200) as 00 C2 01 followed by zeros. The nodes take 12 + 19 + 4 = 35 bytes, and the last
  // two Uart bytes are NoParity and OneStopBit, both 1.
  const std::vector<uint8_t> expectedPath = {
      0x02, 0x01, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0,                 // Acpi(PNP0501, 0)
      0x03, 0x0E, 19, 0, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 8, 1, 1,  // Uart(115200,8,N,1)
      0x7F, 0xFF, 4, 0};
  EXPECT_TRUE(fwp::testing::SameBytes(expectedPath, found, port_.DevicePath().size()));
  EXPECT_EQ(fwp::DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(found)).find("Uart(115200,8,N,1)") !=
                std::string::npos,
            true);
  EXPECT_EQ(bs()->HandleProtocol(port_.Handle(), const_cast<EFI_GUID*>(&HOT_PLUG_MARKER_GUID), &found),
            EFI_UNSUPPORTED);
  EXPECT_EQ(SerialIoPort::FromProtocol(io_), &port_);
}

// No model is attached at COM2, so the scratch register does not keep 0x5A and Install returns
// before it programs anything or creates a handle.
TEST_F(SerialIoTest, InstallWithoutUartIsNotFoundAndInstallsNothing) {
  SerialIoPort absent(platform(), kCom2Base, 1);
  EXPECT_EQ(absent.Install(), EFI_NOT_FOUND);
  EXPECT_EQ(absent.Handle(), nullptr);
}

TEST_F(SerialIoTest, ResetProgramsTheUartInRegisterOrder) {
  // Drops the accesses SetUp's Install made, so that the trace holds those of Reset alone.
  machine().ClearTrace();
  ASSERT_EQ(io_->Reset(io_), EFI_SUCCESS);
  // The order matters because the divisor latches share their port addresses with the data and
  // interrupt enable registers: DLAB must be set before DLL and DLM are written and cleared before
  // IER is. The divisor for 115200 baud is 1, sent as low byte 1 and high byte 0.
  const std::vector<Access> writes = {
      {Space::Io, Dir::Write, kCom1Base + kLcr, 1, kLcrDlab},
      {Space::Io, Dir::Write, kCom1Base + kDll, 1, 1},
      {Space::Io, Dir::Write, kCom1Base + kDlm, 1, 0},
      {Space::Io, Dir::Write, kCom1Base + kLcr, 1, 0x03},
      {Space::Io, Dir::Write, kCom1Base + kIer, 1, 0},
      {Space::Io, Dir::Write, kCom1Base + kFcr, 1, kFcrEnable | kFcrClearReceive | kFcrClearTransmit},
      {Space::Io, Dir::Write, kCom1Base + kMcr, 1, kMcrDtr | kMcrRts | kMcrOut2},
  };
  // Reset ends with a line status read, which does not show here because only writes are
  // collected.
  EXPECT_EQ(machine().Writes(Space::Io, kCom1Base, kCom1Base + 7), writes);
}

// ---- SetAttributes ----

struct AttributesCase {
  // Becomes part of the test's name, so it must be unique in the suite and use only letters,
  // digits and underscores.
  const char* name;
  UINT64 baud;
  UINT32 depth;
  UINT32 timeout;
  EFI_PARITY_TYPE parity;
  UINT8 dataBits;
  EFI_STOP_BITS_TYPE stopBits;
  // For an error status the fields below keep their zeros and are not compared, as the test
  // returns before it reaches them.
  EFI_STATUS status;
  // Mode afterwards, and what the UART then holds.
  UINT64 modeBaud = 0;
  // Any accepted depth above 1 ends up as 16 in Mode, so a requested 8 is expected here as 16.
  UINT32 modeDepth = 0;
  UINT32 modeTimeout = 0;
  uint16_t divisor = 0;
  uint8_t lcr = 0;
};

class SerialIoAttributes : public SerialIoTest, public ::testing::WithParamInterface<AttributesCase> {};

TEST_P(SerialIoAttributes, ProgramTheUartAndKeepModeAndPathCurrent) {
  const AttributesCase& c = GetParam();
  // Copied by value, because io_->Mode points at the port's live settings and would change along
  // with them.
  const SERIAL_IO_MODE before = *io_->Mode;
  const std::vector<uint8_t> pathBefore = port_.DevicePath();
  ASSERT_EQ(io_->SetAttributes(io_, c.baud, c.depth, c.timeout, c.parity, c.dataBits, c.stopBits), c.status);
  const SERIAL_IO_MODE& mode = *io_->Mode;
  if (EFI_ERROR(c.status)) {
    // This holds because DoSetAttributes checks all arguments, the divisor included, before it
    // assigns to Mode or writes to the UART. The divisor 1 and LCR 0x03 below are therefore still
    // those of Install.
    EXPECT_EQ(0, std::memcmp(&before, &mode, sizeof mode)) << "a refused setting changes nothing";
    EXPECT_EQ(port_.DevicePath(), pathBefore);
    EXPECT_EQ(uart_.Divisor(), 1);
    EXPECT_EQ(uart_.Lcr(), 0x03);
    return;
  }
  EXPECT_EQ(mode.BaudRate, c.modeBaud);
  EXPECT_EQ(mode.ReceiveFifoDepth, c.modeDepth);
  EXPECT_EQ(mode.Timeout, c.modeTimeout);
  EXPECT_EQ(uart_.Divisor(), c.divisor);
  EXPECT_EQ(uart_.Lcr(), c.lcr);
  EXPECT_EQ(uart_.FifosEnabled(), c.modeDepth > 1);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(port_.DevicePath().data());
  UART_DEVICE_PATH node;
  // The Uart node starts 12 bytes into the path, behind the Acpi node, so it is copied out rather
  // than read through a pointer that may be misaligned for its 64-bit baud rate.
  std::memcpy(&node, port_.DevicePath().data() + sizeof(ACPI_HID_DEVICE_PATH), sizeof node);
  EXPECT_EQ(node.BaudRate, mode.BaudRate);
  EXPECT_EQ(node.DataBits, mode.DataBits);
  EXPECT_EQ(node.Parity, mode.Parity);
  EXPECT_EQ(node.StopBits, mode.StopBits);
  // The expected length leaves out the 4-byte end node: 35 - 4 = 31 bytes.
  EXPECT_EQ(fwp::DevicePathBytes(path), port_.DevicePath().size() - 4);
}

// The divisor is (115200 + baud / 2) / baud in integer arithmetic: 9600 gives 120000 / 9600 = 12,
// while 100000 gives 165200 / 100000 = 1 and so runs at 115200. A rate of 1 would need 115200,
// which exceeds the 16-bit latch. LCR starts as data bits minus 5; a longer stop adds 0x04, parity
// 0x08, even 0x10 and stick 0x20, so seven bits, even parity and two stops give 0x02 + 0x04 + 0x08
// + 0x10 = 0x1E. Several refused rows sit just past a limit, such as depth 17 and timeout
// 100000001.
INSTANTIATE_TEST_SUITE_P(
    SerialIo, SerialIoAttributes,
    ::testing::Values(
        AttributesCase{"AllDefaults", 0, 0, 0, DefaultParity, 0, DefaultStopBits, EFI_SUCCESS, 115200, 16, 1000000, 1,
                       0x03},
        AttributesCase{"Baud9600Even7Two", 9600, 16, 500, EvenParity, 7, TwoStopBits, EFI_SUCCESS, 9600, 16, 500, 12,
                       0x1E},
        AttributesCase{"Baud57600OddWithoutFifo", 57600, 1, 20, OddParity, 8, OneStopBit, EFI_SUCCESS, 57600, 1, 20, 2, 0x0B},
        AttributesCase{"MarkParity", 19200, 8, 20, MarkParity, 8, OneStopBit, EFI_SUCCESS, 19200, 16, 20, 6, 0x2B},
        AttributesCase{"SpaceParity", 38400, 16, 20, SpaceParity, 6, OneStopBit, EFI_SUCCESS, 38400, 16, 20, 3, 0x39},
        AttributesCase{"FiveBitsOneAndHalf", 300, 16, 20, NoParity, 5, OneFiveStopBits, EFI_SUCCESS, 300, 16, 20,
                       384, 0x04},
        AttributesCase{"UnevenRateRoundsToTheDivisor", 100000, 16, 20, NoParity, 8, OneStopBit, EFI_SUCCESS, 115200,
                       16, 20, 1, 0x03},
        AttributesCase{"FasterThanTheClock", 230400, 16, 20, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"SlowerThanTheDivisor", 1, 16, 20, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"DeeperThanTheFifo", 9600, 17, 20, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"TimeoutTooLong", 9600, 16, 100000001, NoParity, 8, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"FourDataBits", 9600, 16, 20, NoParity, 4, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"NineDataBits", 9600, 16, 20, NoParity, 9, OneStopBit, EFI_INVALID_PARAMETER},
        AttributesCase{"OneAndHalfNeedsFiveBits", 9600, 16, 20, NoParity, 8, OneFiveStopBits, EFI_INVALID_PARAMETER},
        AttributesCase{"TwoStopsNotWithFiveBits", 9600, 16, 20, NoParity, 5, TwoStopBits, EFI_INVALID_PARAMETER},
        AttributesCase{"UnknownParity", 9600, 16, 20, static_cast<EFI_PARITY_TYPE>(6), 8, OneStopBit,
                       EFI_INVALID_PARAMETER},
        AttributesCase{"UnknownStopBits", 9600, 16, 20, NoParity, 8, static_cast<EFI_STOP_BITS_TYPE>(4),
                       EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Write and Read ----

TEST_F(SerialIoTest, WriteSendsEveryByteOnTheLine) {
  UINTN size = 0;
  // The hex escape ends at '[', so the text has nine bytes: ESC, "[2J" and the five letters.
  ASSERT_EQ(WriteText("\x1b[2Jhello", &size), EFI_SUCCESS);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(Line(), "\x1b[2Jhello");
  // A null buffer is refused only when there are bytes to take from it, which is why size 0
  // succeeds here and size 1 fails below.
  size = 0;
  EXPECT_EQ(io_->Write(io_, &size, nullptr), EFI_SUCCESS) << "nothing to write";
  EXPECT_EQ(io_->Write(io_, nullptr, nullptr), EFI_INVALID_PARAMETER);
  size = 1;
  EXPECT_EQ(io_->Write(io_, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SerialIoTest, WriteTimesOutOnAStuckTransmitterAfterModeTimeout) {
  ASSERT_EQ(io_->SetAttributes(io_, 115200, 16, 2000, NoParity, 8, OneStopBit), EFI_SUCCESS);
  uart_.HoldTransmit(true);
  UINTN size = 0;
  const uint64_t start = NowUs();
  EXPECT_EQ(WriteText("abc", &size), EFI_TIMEOUT);
  EXPECT_EQ(size, 1u) << "the first byte fills the transmit FIFO, the second waits for it to empty";
  const uint64_t waited = NowUs() - start;
  EXPECT_GE(waited, 2000u);
  // One character takes 10 * 1000000 / 115200 = 86 us in integers, and the wait advances in steps
  // of that length. It ends at the first multiple not below 2000, which is 24 * 86 = 2064, within
  // the 100 us allowed here.
  EXPECT_LT(waited, 2000u + 100u);
  // Releasing the transmitter sends the one byte it had accepted; "b" and "c" were not written to
  // the UART.
  uart_.HoldTransmit(false);
  EXPECT_EQ(Line(), "a");
}

TEST_F(SerialIoTest, ReadTakesLineBytesInOrderAcrossFifoRefills) {
  // These 43 bytes exceed the 16-byte receive FIFO, so it has to fill again while Read drains it.
  const std::string sent = "The quick brown fox jumps over the lazy dog";
  uart_.Receive(sent);
  std::string got(sent.size(), '\0');
  UINTN size = got.size();
  const uint64_t start = NowUs();
  ASSERT_EQ(io_->Read(io_, &size, got.data()), EFI_SUCCESS);
  EXPECT_EQ(size, sent.size());
  EXPECT_EQ(got, sent);
  // WaitLineStatus tests the line status before its first Stall, so a ready byte costs no virtual
  // time.
  EXPECT_EQ(NowUs(), start) << "bytes that are there need no waiting";
}

struct ReadTimeoutCase {
  UINT32 timeout;
  UINT64 baud;
};

class SerialIoReadTimeout : public SerialIoTest, public ::testing::WithParamInterface<ReadTimeoutCase> {};

TEST_P(SerialIoReadTimeout, EmptyLineTimesOutAfterModeTimeoutOnTheVirtualClock) {
  const ReadTimeoutCase& c = GetParam();
  // This has to come before the bytes arrive, since programming the UART also clears its receive
  // FIFO.
  ASSERT_EQ(io_->SetAttributes(io_, c.baud, 16, c.timeout, NoParity, 8, OneStopBit), EFI_SUCCESS);
  uart_.Receive("ab");
  char got[4] = {};
  UINTN size = sizeof got;
  const uint64_t start = NowUs();
  EXPECT_EQ(io_->Read(io_, &size, got), EFI_TIMEOUT);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::string(got, 2), "ab");
  const uint64_t waited = NowUs() - start;
  // Ten bits per character: one start, eight data, no parity and one stop. The integer division
  // matches the driver's own step, 86 us at 115200 baud and 1041 us at 9600.
  const uint64_t characterTime = 10 * 1000000 / c.baud;
  EXPECT_GE(waited, c.timeout);
  EXPECT_LE(waited, c.timeout + characterTime) << "one wait for the third byte, not one per byte asked for";
}

// The wait ends on a whole number of character times. A timeout of 173 just misses two steps (172)
// and takes three, 258 us; 5000 takes five steps of 1041, 5205 us; and a timeout of 1 still costs
// one full step of 86 us.
INSTANTIATE_TEST_SUITE_P(SerialIo, SerialIoReadTimeout,
                         ::testing::Values(ReadTimeoutCase{173, 115200}, ReadTimeoutCase{5000, 9600},
                                           ReadTimeoutCase{1, 115200}));

TEST_F(SerialIoTest, ReceiveErrorEndsTheReadAndKeepsTheBytesAfterIt) {
  uart_.ReceiveBurst(std::string(16, 'a') + "lost");  // four bytes overrun the FIFO
  std::string got(20, '\0');
  UINTN size = got.size();
  EXPECT_EQ(io_->Read(io_, &size, got.data()), EFI_DEVICE_ERROR);
  // The first line status read already shows the overrun, and DoRead checks for errors before it
  // takes a byte, so none is delivered although 16 are waiting.
  EXPECT_EQ(size, 0u);
  size = got.size();
  // This Read takes the 16 bytes that fitted and then waits for a seventeenth until Mode.Timeout
  // runs out.
  EXPECT_EQ(io_->Read(io_, &size, got.data()), EFI_TIMEOUT) << "the error is reported once";
  EXPECT_EQ(got.substr(0, size), std::string(16, 'a'));

  // An error seen by GetControl's line status read is still reported by the next Read.
  uart_.ReceiveBurst(std::string(18, 'b'));
  UINT32 control = 0;
  ASSERT_EQ(io_->GetControl(io_, &control), EFI_SUCCESS);
  // A byte is ready, yet the error comes first: GetControl's status read cleared it in the UART,
  // but the port kept it in lineErrors_ until this Read.
  size = 1;
  EXPECT_EQ(io_->Read(io_, &size, got.data()), EFI_DEVICE_ERROR);
}

TEST_F(SerialIoTest, ReadRefusesMissingArguments) {
  UINTN size = 1;
  EXPECT_EQ(io_->Read(io_, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(io_->Read(io_, &size, nullptr), EFI_INVALID_PARAMETER);
  // With nothing asked for, DoRead skips its loop, so neither the null buffer nor the silent line
  // matters.
  size = 0;
  EXPECT_EQ(io_->Read(io_, &size, nullptr), EFI_SUCCESS);
}

// ---- control lines ----

TEST_F(SerialIoTest, GetControlReportsModemLinesAndBuffers) {
  UINT32 control = 0;
  ASSERT_EQ(io_->GetControl(io_, &control), EFI_SUCCESS);
  // The first three bits come from the modem inputs the model starts with, DTR and RTS are read
  // back from the MCR value Install wrote, and the two empty bits reflect that nothing has been
  // received or sent yet.
  EXPECT_EQ(control, EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_CARRIER_DETECT |
                         EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_INPUT_BUFFER_EMPTY |
                         EFI_SERIAL_OUTPUT_BUFFER_EMPTY);
  // The new value replaces the earlier inputs, so ring indicate is the only modem input left. The
  // waiting "x" and the held "y" then clear one buffer-empty bit each.
  uart_.SetModemInputs(kMsrRi);
  uart_.Receive("x");
  uart_.HoldTransmit(true);
  UINTN size = 1;
  ASSERT_EQ(WriteText("y", &size), EFI_SUCCESS);
  ASSERT_EQ(io_->GetControl(io_, &control), EFI_SUCCESS);
  EXPECT_EQ(control, EFI_SERIAL_RING_INDICATE | EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND);
  EXPECT_EQ(io_->GetControl(io_, nullptr), EFI_INVALID_PARAMETER);
}

struct SetControlCase {
  const char* name;
  UINT32 control;
  EFI_STATUS status;
  // MCR after the call; in the refused rows it is still the value Install left.
  uint8_t mcr;
};

class SerialIoSetControl : public SerialIoTest, public ::testing::WithParamInterface<SetControlCase> {};

TEST_P(SerialIoSetControl, DrivesModemControlOrRefusesTheBit) {
  const SetControlCase& c = GetParam();
  EXPECT_EQ(io_->SetControl(io_, c.control), c.status);
  EXPECT_EQ(uart_.Mcr(), c.mcr);
  if (c.status == EFI_SUCCESS) {
    UINT32 control = 0;
    ASSERT_EQ(io_->GetControl(io_, &control), EFI_SUCCESS);
    // GetControl also reports modem inputs and buffer state, so the mask keeps only the bits that
    // SetControl can drive.
    EXPECT_EQ(control & SerialIoPort::kSettableControls, c.control);
  }
}

// SetControl builds MCR anew from OUT2 rather than adding to it, so DTR and RTS raised by Install
// drop unless they are asked for. The FlowControl row pairs an accepted bit with a refused one: a
// single unsupported bit rejects the whole request before the register is written.
INSTANTIATE_TEST_SUITE_P(
    SerialIo, SerialIoSetControl,
    ::testing::Values(SetControlCase{"None", 0, EFI_SUCCESS, kMcrOut2},
                      SetControlCase{"Dtr", EFI_SERIAL_DATA_TERMINAL_READY, EFI_SUCCESS, kMcrOut2 | kMcrDtr},
                      SetControlCase{"RtsLoopback", EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE,
                                     EFI_SUCCESS, kMcrOut2 | kMcrRts | kMcrLoop},
                      SetControlCase{"SoftwareLoopback", EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE, EFI_UNSUPPORTED,
                                     kMcrDtr | kMcrRts | kMcrOut2},
                      SetControlCase{"FlowControl", EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE | EFI_SERIAL_DATA_TERMINAL_READY,
                                     EFI_UNSUPPORTED, kMcrDtr | kMcrRts | kMcrOut2},
                      SetControlCase{"ReadOnlyBit", EFI_SERIAL_CLEAR_TO_SEND, EFI_UNSUPPORTED,
                                     kMcrDtr | kMcrRts | kMcrOut2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialIoTest, HardwareLoopbackReadsBackWhatWasWrittenAndResetEndsIt) {
  ASSERT_EQ(io_->SetControl(io_, EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE | EFI_SERIAL_DATA_TERMINAL_READY), EFI_SUCCESS);
  UINTN size = 0;
  ASSERT_EQ(WriteText("loop", &size), EFI_SUCCESS);
  // In loopback the bytes go to the UART's own receiver instead of the line.
  EXPECT_TRUE(uart_.Transmitted().empty());
  char got[4] = {};
  size = sizeof got;
  ASSERT_EQ(io_->Read(io_, &size, got), EFI_SUCCESS);
  EXPECT_EQ(std::string(got, 4), "loop");
  // Reset writes MCR as DTR, RTS and OUT2 without the loop bit, and that ends loopback.
  ASSERT_EQ(io_->Reset(io_), EFI_SUCCESS);
  EXPECT_FALSE(uart_.Loopback());
}

// ---- the board's ports ----

class SerialBoardTest : public fwp::testing::PlatformTest {
 protected:
  // Applies each "name=value" text on top of the default settings; an empty list gives the default
  // board.
  fwp::SerialBoard& Install(std::vector<std::string> assignments) {
    fwp::Settings settings;
    for (const std::string& a : assignments) settings.Parse(a);
    board_.Install(platform(), settings);
    return board_;
  }
  bool Carries(EFI_HANDLE handle, const EFI_GUID& guid) {
    VOID* interface = nullptr;
    // Only the status tells whether the protocol is there, because the hot-plug marker is
    // installed with a null interface.
    return bs()->HandleProtocol(handle, const_cast<EFI_GUID*>(&guid), &interface) == EFI_SUCCESS;
  }
  fwp::SerialBoard board_;
};

TEST_F(SerialBoardTest, DefaultBoardHasTwoPortsWithTheirOwnPaths) {
  Install({});
  ASSERT_NE(board_.Port(0), nullptr);
  ASSERT_NE(board_.Port(1), nullptr);
  EXPECT_EQ(board_.Uart(0), Uart16550::At(machine(), kCom1Base));
  EXPECT_EQ(board_.Uart(1), Uart16550::At(machine(), kCom2Base));
  EXPECT_NE(board_.Port(0)->Handle(), board_.Port(1)->Handle());
  // The paths are compared as text. The temporary built for the expected side lives until the end
  // of the full expression, which covers its conversion.
  EXPECT_EQ(fwp::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(board_.Port(0)->DevicePath().data())),
            fwp::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
                fwp::DevicePathBuilder().Acpi(fwp::kSerialPortHid, 0).Uart(115200, 8, 1, 1).Build().data())));
  EXPECT_NE(board_.Port(0)->DevicePath(), board_.Port(1)->DevicePath()) << "UIDs 0 and 1";
  // Byte 8 is the low byte of the Acpi node's UID, after the 4-byte node header and the 4-byte
  // HID.
  EXPECT_EQ(board_.Port(1)->DevicePath()[8], 1);
  EXPECT_FALSE(Carries(board_.Port(0)->Handle(), HOT_PLUG_MARKER_GUID));
  EXPECT_FALSE(Carries(board_.Port(1)->Handle(), HOT_PLUG_MARKER_GUID));
  EXPECT_EQ(board_.Uart(2), nullptr);
}

TEST_F(SerialBoardTest, SettingsRemoveAPortOrMarkItHotPlug) {
  Install({"serial.Com1=false", "serial.Com2HotPlug=true"});
  EXPECT_EQ(board_.Port(0), nullptr);
  // Switching the port off removes the UART model as well as the driver, so nothing is found at
  // COM1's base.
  EXPECT_EQ(Uart16550::At(machine(), kCom1Base), nullptr);
  ASSERT_NE(board_.Port(1), nullptr);
  EXPECT_TRUE(board_.Port(1)->HotPlug());
  EXPECT_TRUE(Carries(board_.Port(1)->Handle(), HOT_PLUG_MARKER_GUID));
  // The marker sits on the same handle as the serial protocol and does not replace it.
  EXPECT_TRUE(Carries(board_.Port(1)->Handle(), EFI_SERIAL_IO_PROTOCOL_GUID));
}

}  // namespace
