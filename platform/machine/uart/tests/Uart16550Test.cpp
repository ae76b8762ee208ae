// The 16550 model driven through the machine's I/O ports as software drives it: the divisor
// latch and line control, the FIFOs in both directions with flow-controlled and overrunning
// senders, loopback and the modem lines, interrupt identification, and the access trace.
#include <string>
#include <vector>

#include "platform/machine/uart/Uart16550.h"
#include "platform/testing/FwTest.h"

namespace {

using namespace fwp::uart;
using fwp::Access;
using fwp::Dir;
using fwp::Space;
using fwp::Uart16550;

// Each test gets its own port at the COM2 base. In and Out go through the machine rather than
// calling the model, so port mapping and byte splitting are exercised too.
class UartTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override { com2_.Attach(machine(), kCom2Base); }
  uint8_t In(uint16_t reg) { return static_cast<uint8_t>(machine().IoRead(kCom2Base + reg, 1)); }
  void Out(uint16_t reg, uint8_t value) { machine().IoWrite(kCom2Base + reg, 1, value); }
  // Reads exactly `count` times without checking data ready; an empty receiver adds zero bytes, so
  // a count that is too high shows up as a mismatch.
  std::string ReadAll(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(In(kRbr)));
    return bytes;
  }
  static std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

  Uart16550 com2_{"com2"};
};

TEST_F(UartTest, FoundByBaseAndGoneWithTheModel) {
  EXPECT_EQ(Uart16550::At(machine(), kCom2Base), &com2_);
  EXPECT_EQ(Uart16550::At(machine(), kCom1Base), nullptr);
  {
    Uart16550 com1("com1");
    com1.Attach(machine(), kCom1Base);
    EXPECT_EQ(Uart16550::At(machine(), kCom1Base), &com1);
    // Takes the ports out of the machine while com1 still exists; the lookup entry goes
    // separately, in the destructor at the end of this block.
    machine().UnmapIo(&com1);
  }
  EXPECT_EQ(Uart16550::At(machine(), kCom1Base), nullptr);
}

// ---- divisor latch and line control ----

struct DivisorCase {
  uint16_t divisor;
  // Expected result of 1843200 / (16 * divisor) with the fraction dropped, or 0 for divisor 0.
  uint32_t baud;
};

class UartDivisor : public UartTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(UartDivisor, LatchGivesTheBaudRateAndHidesBehindDlab) {
  const DivisorCase& c = GetParam();
  // Written while DLAB is still clear. Reading 0x05 back at the end proves that the high latch
  // byte, which shares offset 1, did not land in IER.
  Out(kIer, 0x05);
  Out(kLcr, kLcrDlab);
  Out(kDll, static_cast<uint8_t>(c.divisor));
  Out(kDlm, static_cast<uint8_t>(c.divisor >> 8));
  EXPECT_EQ(In(kDll), static_cast<uint8_t>(c.divisor));
  EXPECT_EQ(In(kDlm), static_cast<uint8_t>(c.divisor >> 8));
  // Clears DLAB and selects 8 data bits, so that the 'x' written below is not cut by the word
  // mask.
  Out(kLcr, 0x03);
  EXPECT_EQ(com2_.Divisor(), c.divisor);
  EXPECT_EQ(com2_.BaudRate(), c.baud);
  EXPECT_EQ(In(kIer), 0x05) << "with DLAB clear offset 1 is IER again";
  Out(kThr, 'x');
  EXPECT_EQ(Text(com2_.Transmitted()), "x") << "with DLAB clear offset 0 is THR again";
}

// 0x0180 is 384, and 1843200 / 6144 = 300. 0xFFFF gives about 1.76, cut to 1, and 0 checks the
// guard against dividing by zero.
INSTANTIATE_TEST_SUITE_P(Uart16550Model, UartDivisor,
                         ::testing::Values(DivisorCase{1, 115200}, DivisorCase{2, 57600}, DivisorCase{12, 9600},
                                           DivisorCase{0x0180, 300}, DivisorCase{0xFFFF, 1}, DivisorCase{0, 0}));

struct LineControlCase {
  uint8_t lcr;
  uint32_t dataBits;
  char parity;
  Uart16550::StopBits stop;
};

class UartLineControl : public UartTest, public ::testing::WithParamInterface<LineControlCase> {};

TEST_P(UartLineControl, DecodesWordLengthParityAndStopBits) {
  const LineControlCase& c = GetParam();
  Out(kLcr, c.lcr);
  EXPECT_EQ(In(kLcr), c.lcr);
  EXPECT_EQ(com2_.DataBits(), c.dataBits);
  EXPECT_EQ(com2_.Parity(), c.parity);
  EXPECT_EQ(com2_.Stop(), c.stop);
}

using Stop = Uart16550::StopBits;
// 0x2B is stick parity, parity enable and 8 data bits, which reads as mark; adding the even bit,
// 0x10, makes 0x3B and turns it into space. 0x04 selects two stop bits, but its low bits of 0 mean
// 5 data bits, so the result is one and a half.
INSTANTIATE_TEST_SUITE_P(Uart16550Model, UartLineControl,
                         ::testing::Values(LineControlCase{0x03, 8, 'N', Stop::One},
                                           LineControlCase{0x07, 8, 'N', Stop::Two},
                                           LineControlCase{0x04, 5, 'N', Stop::OneAndHalf},
                                           LineControlCase{0x0A, 7, 'O', Stop::One},
                                           LineControlCase{0x1A, 7, 'E', Stop::One},
                                           LineControlCase{0x2B, 8, 'M', Stop::One},
                                           LineControlCase{0x3B, 8, 'S', Stop::One}));

TEST_F(UartTest, PowerOnWordLengthIsFiveBits) {
  EXPECT_EQ(com2_.Lcr(), 0);
  // With LCR 0 the word mask is 0xFF >> 3 = 0x1F, so the top three bits are lost. Tests that send
  // text therefore set LCR first.
  Out(kThr, 0xFF);
  EXPECT_EQ(com2_.Transmitted(), std::vector<uint8_t>{0x1F});
}

TEST_F(UartTest, WordLengthMasksBytesInBothDirections) {
  Out(kLcr, 0x02);  // 7 data bits
  // The mask for 7 bits is 0x7F: 0xC1 goes out as 0x41, and 0xE2 on the line is read as 0x62.
  Out(kThr, 0xC1);
  EXPECT_EQ(com2_.Transmitted(), std::vector<uint8_t>{0x41});
  com2_.Receive("\xE2");
  EXPECT_EQ(In(kRbr), 0x62);
}

// ---- transmitter ----

TEST_F(UartTest, TransmittedBytesReachTheLogAndTheSinkInOrder) {
  std::string sunk;
  com2_.SetTransmitSink([&](uint8_t b) { sunk.push_back(static_cast<char>(b)); });
  Out(kLcr, 0x03);
  EXPECT_EQ(In(kLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty | kLsrTransmitterEmpty);
  // The transmitter is not held, so each write drains at once and the one-byte capacity without
  // FIFOs is enough for the whole word.
  for (char c : std::string("hello")) Out(kThr, static_cast<uint8_t>(c));
  EXPECT_EQ(sunk, "hello");
  EXPECT_EQ(Text(com2_.TakeTransmitted()), "hello");
  EXPECT_TRUE(com2_.Transmitted().empty());
  Out(kThr, '!');
  EXPECT_EQ(Text(com2_.Transmitted()), "!");
}

TEST_F(UartTest, HeldTransmitterFillsTheFifoAndLosesWhatOverflows) {
  Out(kLcr, 0x03);
  // The FIFOs are switched on before anything is queued, because changing the enable bit empties
  // both of them.
  Out(kFcr, kFcrEnable);
  com2_.HoldTransmit(true);
  std::string written;
  for (int i = 0; i < 17; ++i) {
    written.push_back(static_cast<char>('a' + i));
    Out(kThr, static_cast<uint8_t>('a' + i));
    // THR empty goes away with the first held byte, not when the FIFO is full, since the bit
    // stands for a completely empty transmit FIFO.
    EXPECT_EQ(In(kLsr) & kLsrThrEmpty, 0) << "byte " << i;
  }
  EXPECT_TRUE(com2_.Transmitted().empty());
  // Releasing the hold drains everything in one call: 'a' to 'p' come out, and 'q', the 17th, was
  // dropped when it was written.
  com2_.HoldTransmit(false);
  EXPECT_EQ(Text(com2_.Transmitted()), written.substr(0, 16)) << "the 17th byte fell on a full FIFO";
  EXPECT_NE(In(kLsr) & kLsrTransmitterEmpty, 0);
}

TEST_F(UartTest, WithoutFifoTheHoldingRegisterTakesOneByte) {
  Out(kLcr, 0x03);
  com2_.HoldTransmit(true);
  Out(kThr, 'a');
  // The capacity is 1 with the FIFOs off, so 'b' is dropped and the waiting 'a' is kept.
  Out(kThr, 'b');
  com2_.HoldTransmit(false);
  EXPECT_EQ(Text(com2_.Transmitted()), "a");
}

// ---- receiver ----

TEST_F(UartTest, FlowControlledSenderLosesNothingBeyondTheFifo) {
  Out(kLcr, 0x03);
  Out(kFcr, kFcrEnable);
  const std::string sent = "0123456789abcdefghijKLMNOPQRSTUVWXYZ";  // more than two FIFOs' worth
  // Of the 36 bytes, 16 enter the FIFO and 20 stay on the line. Each read below pulls one more in,
  // so the order holds and no overrun is set.
  com2_.Receive(sent);
  EXPECT_EQ(com2_.PendingReceive(), sent.size());
  EXPECT_NE(In(kLsr) & kLsrDataReady, 0);
  EXPECT_EQ(ReadAll(sent.size()), sent);
  EXPECT_EQ(In(kLsr) & (kLsrDataReady | kLsrOverrun), 0);
  EXPECT_EQ(com2_.PendingReceive(), 0u);
}

struct BurstCase {
  const char* name;
  bool fifo;
  // Number of bytes from the start of the burst that survive; the later ones are lost.
  size_t kept;
};

class UartBurst : public UartTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(UartBurst, OverrunsWhatTheReceiverCannotHold) {
  const BurstCase& c = GetParam();
  Out(kLcr, 0x03);
  Out(kFcr, c.fifo ? kFcrEnable : 0);
  const std::string sent = "ABCDEFGHIJKLMNOPQRST";
  // Twenty bytes arrive at once: with the FIFOs on, 'A' to 'P' stay and four are lost; without
  // them only 'A' stays.
  com2_.ReceiveBurst(sent);
  // Kept in a variable because the read clears the overrun bit; both bits have to be checked on
  // the same value.
  const uint8_t lsr = In(kLsr);
  EXPECT_EQ(lsr & (kLsrDataReady | kLsrOverrun), kLsrDataReady | kLsrOverrun);
  EXPECT_EQ(In(kLsr) & kLsrOverrun, 0) << "reading LSR clears the overrun";
  EXPECT_EQ(ReadAll(c.kept), sent.substr(0, c.kept));
  EXPECT_EQ(In(kLsr) & kLsrDataReady, 0);
}

INSTANTIATE_TEST_SUITE_P(Uart16550Model, UartBurst,
                         ::testing::Values(BurstCase{"Fifo", true, 16}, BurstCase{"HoldingRegister", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UartTest, ClearingTheReceiveFifoDropsOnlyWhatItHeld) {
  Out(kLcr, 0x03);
  Out(kFcr, kFcrEnable);
  com2_.Receive(std::string(20, 'x') + "tail");
  // The FIFO held the first 16 of the 24 bytes. The same FCR write refills it from the line, so
  // the eight left can be read straight away.
  Out(kFcr, kFcrEnable | kFcrClearReceive);
  EXPECT_EQ(com2_.PendingReceive(), 8u) << "16 bytes in the FIFO cleared, the rest still on the line";
  EXPECT_EQ(ReadAll(8), "xxxxtail");
}

TEST_F(UartTest, EmptyReceiverAsksThePollerForMoreOnce) {
  Out(kLcr, 0x03);
  int polls = 0;
  com2_.SetReceivePoller([&](Uart16550& uart) {
    ++polls;
    // Data is supplied on the first poll only, so the second one shows what happens when the
    // poller has nothing to give.
    if (polls == 1) uart.Receive("k");
    In(kLsr);  // the poller's own register reads do not re-enter it
  });
  EXPECT_NE(In(kLsr) & kLsrDataReady, 0);
  EXPECT_EQ(In(kRbr), 'k');
  EXPECT_EQ(In(kLsr) & kLsrDataReady, 0);
  // The first status read polls and gets 'k', the receiver read finds it waiting and does not
  // poll, and the last status read polls again. Without the guard, the status read inside the
  // poller would recurse on that second, empty poll.
  EXPECT_EQ(polls, 2);
}

// ---- loopback and modem lines ----

TEST_F(UartTest, LoopbackTurnsTransmitIntoReceiveAndDisconnectsTheLine) {
  Out(kLcr, 0x03);
  // Both looped-back bytes have to wait in the receiver together; with a capacity of 1, 'B' would
  // be an overrun.
  Out(kFcr, kFcrEnable);
  Out(kMcr, kMcrLoop | kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(com2_.Loopback());
  com2_.Receive("line");
  Out(kThr, 'L');
  Out(kThr, 'B');
  EXPECT_TRUE(com2_.Transmitted().empty());
  EXPECT_EQ(ReadAll(2), "LB");
  EXPECT_EQ(In(kLsr) & kLsrDataReady, 0) << "line bytes wait while looped back";
  // The same value without the loop bit; this write reconnects the line and moves the four waiting
  // bytes into the FIFO.
  Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(ReadAll(4), "line");
}

struct LoopbackLinesCase {
  uint8_t mcr;
  // Expected top four MSR bits, without the delta bits.
  uint8_t msrLines;
};

class UartLoopbackLines : public UartTest, public ::testing::WithParamInterface<LoopbackLinesCase> {};

TEST_P(UartLoopbackLines, ModemStatusMirrorsModemControl) {
  // The loop bit is added to each case because otherwise the lines would come from the modem
  // inputs and not from MCR.
  Out(kMcr, static_cast<uint8_t>(GetParam().mcr | kMcrLoop));
  // The mask is needed because switching to loopback drops the power-on CTS, DSR and DCD, which
  // can leave delta bits in the same value.
  EXPECT_EQ(In(kMsr) & kMsrLines, GetParam().msrLines);
}

INSTANTIATE_TEST_SUITE_P(Uart16550Model, UartLoopbackLines,
                         ::testing::Values(LoopbackLinesCase{0, 0}, LoopbackLinesCase{kMcrRts, kMsrCts},
                                           LoopbackLinesCase{kMcrDtr, kMsrDsr}, LoopbackLinesCase{kMcrOut1, kMsrRi},
                                           LoopbackLinesCase{kMcrOut2, kMsrDcd},
                                           LoopbackLinesCase{0x0F, kMsrCts | kMsrDsr | kMsrRi | kMsrDcd}));

TEST_F(UartTest, ModemInputChangesSetDeltaBitsUntilRead) {
  EXPECT_EQ(In(kMsr), kMsrCts | kMsrDsr | kMsrDcd) << "power-on inputs, no deltas";
  // The lines go from 0xB0 to 0x60: CTS and DCD fall and set their deltas, DSR is unchanged, and
  // the rise of RI sets nothing.
  com2_.SetModemInputs(kMsrDsr | kMsrRi);
  EXPECT_EQ(In(kMsr), kMsrDsr | kMsrRi | kMsrDeltaCts | kMsrDeltaDcd);
  // The first read cleared the deltas, so only the line levels are left.
  EXPECT_EQ(In(kMsr), kMsrDsr | kMsrRi);
  com2_.SetModemInputs(kMsrDsr);
  EXPECT_EQ(In(kMsr), kMsrDsr | kMsrTrailingRi) << "RI reports its falling edge only";
}

// ---- interrupt identification ----

TEST_F(UartTest, InterruptIdentificationFollowsPriority) {
  Out(kLcr, 0x03);
  Out(kFcr, kFcrEnable | 0x80);  // trigger level 8
  // No source is enabled yet, so the value is 0x01 with the FIFO bits 0xC0 added.
  EXPECT_EQ(In(kIir), kIirNoInterrupt | kIirFifosEnabled);
  Out(kIer, kIerMask);
  EXPECT_EQ(In(kIir) & 0x0F, kIirTransmitterEmpty) << "enabling it with THR empty raises it";
  EXPECT_EQ(In(kIir) & 0x0F, kIirNoInterrupt) << "reading IIR acknowledges THR empty";
  // Dropping all inputs clears CTS, DSR and DCD, which sets three deltas; the MSR read below is
  // what withdraws the request.
  com2_.SetModemInputs(0);
  EXPECT_EQ(In(kIir) & 0x0F, kIirModemStatus);
  In(kMsr);
  EXPECT_EQ(In(kIir) & 0x0F, kIirNoInterrupt);
  com2_.Receive("abc");
  EXPECT_EQ(In(kIir) & 0x0F, kIirCharacterTimeout) << "below the trigger level";
  // Brings the FIFO from three bytes to eight, exactly the trigger level.
  com2_.Receive("defgh");
  EXPECT_EQ(In(kIir) & 0x0F, kIirReceivedData);
  // Eight of the ten bytes fill the FIFO to 16 and two are lost, which sets the overrun.
  com2_.ReceiveBurst(std::string(10, 'z'));
  EXPECT_EQ(In(kIir) & 0x0F, kIirLineStatus) << "the overrun outranks received data";
  // Clears the overrun, so the 16 bytes still waiting become the highest source again.
  In(kLsr);
  EXPECT_EQ(In(kIir) & 0x0F, kIirReceivedData);
  // The receiver has to be emptied first, since received data would hide the transmitter request
  // checked next.
  ReadAll(16);
  Out(kThr, 'x');
  EXPECT_EQ(In(kIir) & 0x0F, kIirTransmitterEmpty);
  // The IIR read just above acknowledged the last request, so no enabled source is left.
  EXPECT_TRUE(!com2_.InterruptPending());
  Out(kFcr, 0);
  EXPECT_EQ(In(kIir), kIirNoInterrupt) << "FIFO bits clear with the FIFOs off";
}

// ---- scratch register and the trace ----

TEST_F(UartTest, ScratchKeepsItsValueAndEveryAccessIsTraced) {
  // Drops earlier accesses, so the comparison sees only the write and the read that follow.
  machine().ClearTrace();
  Out(kScr, 0x5A);
  EXPECT_EQ(In(kScr), 0x5A);
  const std::vector<Access> expected = {
      {Space::Io, Dir::Write, kCom2Base + kScr, 1, 0x5A},
      {Space::Io, Dir::Read, kCom2Base + kScr, 1, 0x5A},
  };
  EXPECT_EQ(machine().TraceOf(Space::Io, kCom2Base, kCom2Base + 7), expected);
  EXPECT_EQ(machine().IoRead(kCom2Base + 8, 1), 0xFFu) << "nothing decodes past the eighth register";
}

TEST_F(UartTest, WideAccessIsSplitIntoRegisters) {
  Out(kLcr, kLcrDlab);
  // The low byte 0x80 goes to offset 0 and 0x01 to offset 1, so one 16-bit access loads the whole
  // divisor while DLAB is set; the read joins them in the same order.
  machine().IoWrite(kCom2Base + kDll, 2, 0x0180);
  EXPECT_EQ(com2_.Divisor(), 0x0180);
  EXPECT_EQ(machine().IoRead(kCom2Base + kDll, 2), 0x0180u);
}

}  // namespace
