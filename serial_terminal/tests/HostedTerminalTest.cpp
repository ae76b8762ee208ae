// The terminal on the platform's own serial port (the 16550 model and its serial I/O producer):
// what it sends, interpreted by a real terminal emulator per dialect (text, box drawing, colours,
// clear, cursor placement, wrap and scroll), and the keys it decodes from bytes on the line.
#include "TerminalFixture.h"

#include "platform/machine/uart/Uart16550.h"
#include "platform/providers/serial/SerialIoProvider.h"
#include "platform/testing/TerminalScreen.h"

namespace serial_terminal_test {
namespace {

using fwp::TerminalScreen;

class HostedTerminalTest : public SerialTerminalTest {
 protected:
  void SetUp() override {
    SerialTerminalTest::SetUp();
    uart_.Attach(machine(), fwp::uart::kCom1Base);
    ASSERT_EQ(port_.Install(), EFI_SUCCESS);
  }
  EFI_STATUS StartKind(int kind) {
    std::vector<uint8_t> node = TerminalNode(*KindGuid(kind));
    platform().Protocols().PushRunning("SerialTerminal");
    EFI_STATUS status = Binding()->Start(Binding(), port_.Handle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node.data()));
    platform().Protocols().PopRunning();
    return status;
  }
  EFI_HANDLE Child() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    EFI_HANDLE child = nullptr;
    if (EFI_ERROR(bs()->OpenProtocolInformation(port_.Handle(), &EFI_SERIAL_IO_PROTOCOL_GUID, &entries, &count))) {
      return nullptr;
    }
    for (UINTN i = 0; i < count; ++i) {
      if (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) child = entries[i].ControllerHandle;
    }
    bs()->FreePool(entries);
    return child;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() { return On<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Child(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID); }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In() { return On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Child(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID); }

  // Sends text through the child's OutputString.
  EFI_STATUS Print(const std::u16string& text) {
    std::u16string copy = text;
    return Out()->OutputString(Out(), copy.data());
  }
  // What the line carried since the last look, fed to the screen.
  TerminalScreen& Screen() {
    screen_->Feed(uart_.TakeTransmitted());
    return *screen_;
  }
  // The driver's idea of the cursor agrees with the terminal's.
  void ExpectCursorAgrees() {
    auto cursor = Screen().CursorPosition();
    EXPECT_EQ(Out()->Mode->CursorRow, cursor.row);
    EXPECT_EQ(Out()->Mode->CursorColumn, cursor.column);
  }

  fwp::Uart16550 uart_{"com1"};
  fwp::SerialIoPort port_{platform(), fwp::uart::kCom1Base, 0};
  std::unique_ptr<TerminalScreen> screen_ = std::make_unique<TerminalScreen>(fwp::TerminalKind::PcAnsi);
};

// One test per kind, each on a fresh platform.
class HostedTerminalKinds : public HostedTerminalTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostedTerminalTest::SetUp();
    screen_ = std::make_unique<TerminalScreen>(static_cast<fwp::TerminalKind>(GetParam()));
    ASSERT_EQ(StartKind(GetParam()), EFI_SUCCESS);
  }
};

TEST_F(HostedTerminalTest, BindsThePlatformPortAndProgramsItsReceiveTimeout) {
  ASSERT_EQ(bs()->ConnectController(port_.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE child = Child();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ChildPath(child), TerminalPath(port_.DevicePath(), 0));
  EXPECT_EQ(std::string(uart_.Transmitted().begin(), uart_.Transmitted().end()), StartSequence());
  EXPECT_EQ(port_.Mode().Timeout, 173u) << "two character times at 115200 baud, 8N1";
  EXPECT_EQ(port_.Mode().BaudRate, 115200u) << "the line settings are kept";
  EXPECT_EQ(uart_.BaudRate(), 115200u);
  for (const char16_t* name : ConsoleVariableNames()) {
    EXPECT_EQ(Variable(name), MultiInstance(FourTerminalPaths(port_.DevicePath())));
  }
  ASSERT_EQ(bs()->DisconnectController(port_.Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Child(), nullptr);
}

TEST_P(HostedTerminalKinds, StartLeavesABlankScreenInLightGrey) {
  EXPECT_EQ(Screen().Text(), "");
  EXPECT_EQ(Screen().CursorPosition(), (TerminalScreen::Cursor{0, 0, true}));
  ASSERT_EQ(Print(u"Hello"), EFI_SUCCESS);
  EXPECT_EQ(Screen().RowText(0), "Hello");
  EXPECT_EQ(Screen().EfiAttributeAt(0, 0), 0x07);
  ExpectCursorAgrees();
}

// A double-line box: PC-ANSI and VT-UTF8 show the box, VT-100 and VT-100+ its ASCII stand-in.
TEST_P(HostedTerminalKinds, BoxDrawingAsEachTerminalShowsIt) {
  Print(u"\u2554\u2550\u2557\r\n\u2551\u2588\u2551\r\n\u255A\u2550\u255D \u2191\u2193\u2190\u2192");
  const bool box = GetParam() == 0 || GetParam() == 3;
  EXPECT_EQ(Screen().RowText(0), box ? "╔═╗" : "/-\\");
  EXPECT_EQ(Screen().RowText(1), box ? "║█║" : "|*|");
  if (GetParam() == 3) {
    EXPECT_EQ(Screen().RowText(2), "╚═╝ ↑↓←→");
  } else if (GetParam() == 0) {
    EXPECT_EQ(Screen().RowText(2), "╚═╝ ↑↓<>") << "code page 437 has the up and down arrows; left and right are < >";
  } else {
    EXPECT_EQ(Screen().RowText(2), "\\-/ ^v<>");
  }
  ExpectCursorAgrees();
}

TEST_P(HostedTerminalKinds, ColoursClearAndCursorPlacement) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = Out();
  ASSERT_EQ(out->SetAttribute(out, 0x1F), EFI_SUCCESS);
  Print(u"A");
  ASSERT_EQ(out->SetAttribute(out, 0x4E), EFI_SUCCESS);
  Print(u"B");
  ASSERT_EQ(out->SetAttribute(out, 0x07), EFI_SUCCESS);
  Print(u"C");
  EXPECT_EQ(Screen().EfiAttributeAt(0, 0), 0x1F);
  EXPECT_EQ(Screen().EfiAttributeAt(0, 1), 0x4E);
  EXPECT_EQ(Screen().EfiAttributeAt(0, 2), 0x07);

  ASSERT_EQ(out->SetCursorPosition(out, 70, 20), EFI_SUCCESS);
  Print(u"here");
  EXPECT_EQ(Screen().RowText(20), std::string(70, ' ') + "here");
  ExpectCursorAgrees();
  ASSERT_EQ(out->SetCursorPosition(out, 79, 24), EFI_SUCCESS);
  EXPECT_EQ(Screen().CursorPosition(), (TerminalScreen::Cursor{24, 79, true}));

  ASSERT_EQ(out->ClearScreen(out), EFI_SUCCESS);
  EXPECT_EQ(Screen().Text(), "");
  ExpectCursorAgrees();
}

TEST_P(HostedTerminalKinds, WrapAtTheRightEdgeAndScrollAtTheBottom) {
  // 81 characters: the 81st wraps to the next row, where the driver's cursor already was.
  Print(std::u16string(80, u'a') + u"b");
  EXPECT_EQ(Screen().RowText(0), std::string(80, 'a'));
  EXPECT_EQ(Screen().RowText(1), "b");
  ExpectCursorAgrees();

  // Fill the screen; the line feeds after the last row scroll it, and the cursor stays on row 24.
  Out()->ClearScreen(Out());
  for (int row = 0; row < 27; ++row) {
    std::string line = "line " + std::to_string(row);
    Print(std::u16string(line.begin(), line.end()) + (row < 26 ? u"\r\n" : u""));
  }
  EXPECT_EQ(Screen().RowText(0), "line 2");
  EXPECT_EQ(Screen().RowText(24), "line 26");
  EXPECT_EQ(Out()->Mode->CursorRow, 24);
  ExpectCursorAgrees();

  // A character in the bottom-right corner: the terminal scrolls when the next one comes.
  Out()->SetCursorPosition(Out(), 79, 24);
  Print(u"#");
  EXPECT_EQ(Out()->Mode->CursorColumn, 0);
  EXPECT_EQ(Out()->Mode->CursorRow, 24);
  Print(u"z");
  EXPECT_EQ(Screen().RowText(23), "line 26" + std::string(72, ' ') + "#");
  EXPECT_EQ(Screen().RowText(24), "z");
  ExpectCursorAgrees();
}

std::string KindTestName(const ::testing::TestParamInfo<int>& info) {
  static const char* names[] = {"PcAnsi", "Vt100", "Vt100Plus", "VtUtf8"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Kinds, HostedTerminalKinds, ::testing::Values(0, 1, 2, 3), KindTestName);

struct LineKey {
  uint16_t scan;
  char16_t ch;
  bool operator==(const LineKey&) const = default;
};

class HostedInputTest : public HostedTerminalTest {
 protected:
  std::vector<LineKey> Keys() {
    std::vector<LineKey> keys;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = In();
    EFI_INPUT_KEY key{};
    while (keys.size() < 1000 && in->ReadKeyStroke(in, &key) == EFI_SUCCESS) keys.push_back({key.ScanCode, key.UnicodeChar});
    return keys;
  }
};

TEST_F(HostedInputTest, KeysFromTheLine) {
  struct Case {
    int kind;
    std::string bytes;
    std::vector<LineKey> keys;
  } cases[] = {
      {0, "\x1b[A\x1b[B\x1b[C\x1b[D", {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {1, "\x1bOP\x1bOM", {{0x0B, 0}, {0x14, 0}}},
      {2, "\x1b" "1\x1b" "0x", {{0x0B, 0}, {0x14, 0}, {0, 'x'}}},
      {3, "\xC3\xA9\xE2\x95\x94", {{0, 0x00E9}, {0, 0x2554}}},
      {0, "\x7f", {{8, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(KindLabel(c.kind));
    ASSERT_EQ(StartKind(c.kind), EFI_SUCCESS);
    uart_.Receive(c.bytes);
    EXPECT_EQ(Keys(), c.keys);
    ASSERT_EQ(bs()->DisconnectController(port_.Handle(), nullptr, nullptr), EFI_SUCCESS);
  }
}

TEST_F(HostedInputTest, ResetSequenceAndEscapeTimeoutOnTheVirtualClock) {
  ASSERT_EQ(StartKind(0), EFI_SUCCESS);
  uart_.Receive("\x1b");
  EXPECT_EQ(Keys(), std::vector<LineKey>{});
  platform().Events().Advance(20000000);
  EXPECT_EQ(Keys(), (std::vector<LineKey>{{0x17, 0}}));

  uart_.Receive("\x1bR\x1br\x1bR");
  std::vector<LineKey> keys = Keys();
  ASSERT_EQ(platform().Resets().size(), 1u);
  EXPECT_EQ(platform().Resets()[0].type, EfiResetWarm);
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<LineKey>(keys.begin(), keys.begin() + 4),
            (std::vector<LineKey>{{0x17, 0}, {0, 'R'}, {0x17, 0}, {0, 'r'}}));
}

TEST_F(HostedInputTest, LineFasterThanTheRings) {
  ASSERT_EQ(StartKind(0), EFI_SUCCESS);
  std::string many;
  for (int i = 0; i < 300; ++i) many += static_cast<char>('0' + i % 10);
  // Sent as the receiver takes it: one poll drains all 300 bytes, 128 keys are kept.
  uart_.Receive(many);
  EXPECT_EQ(bs()->CheckEvent(In()->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(uart_.PendingReceive(), 0u);
  std::vector<LineKey> keys = Keys();
  ASSERT_EQ(keys.size(), 128u);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].ch, static_cast<char16_t>(many[i]));

  // Sent faster than the receiver can take it: the FIFO overruns and the poll's first read
  // reports a device error; the bytes that reached the FIFO come with the next poll.
  statusCodes().Clear();
  uart_.ReceiveBurst(many.substr(0, 40));
  EFI_INPUT_KEY key{};
  EXPECT_EQ(In()->ReadKeyStroke(In(), &key), EFI_NOT_READY);
  EXPECT_EQ(Reports(0x01040007).size(), 1u);
  keys = Keys();
  ASSERT_EQ(keys.size(), fwp::uart::kFifoDepth);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].ch, static_cast<char16_t>(many[i]));
}

}  // namespace
}  // namespace serial_terminal_test
