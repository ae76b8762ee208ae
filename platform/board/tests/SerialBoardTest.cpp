// The serial board in a boot of the terminal driver: both ports bound at connect, what each
// terminal's screen shows for the bytes its port sent, keys typed on a port's line, the hot-plug
// and presence settings, and the split of console variables into instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/SerialBoard.h"
#include "platform/testing/FwTest.h"
#include "platform/testing/TerminalScreen.h"
#include "protocols/HotPlugDevice.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

namespace {

using fwp::SerialBoard;
using fwp::SerialPortSeen;
using fwp::TerminalKind;
using fwp::TerminalScreen;

// What the terminal driver sends when it starts a console: attributes, then two mode sets.
const std::string kStartBytes =
    "\x1b[0m\x1b[37m\x1b[40m"
    "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H"
    "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H";

// Boots the terminal driver alone on the serial board. The tests reach a terminal from two sides:
// through the protocols on its child handle, and through the raw bytes of the port's UART.
class SerialBoardBoot : public fwp::testing::PlatformTest {
 protected:
  // The returned component belongs to boot_, so the reference holds until the next Boot or the end
  // of the test.
  const SerialBoard& Boot(std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
    fwp::Settings s;
    for (auto& [k, v] : settings) s.Set(k, v);
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), s);
    boot_->Run({"SerialTerminal"});
    const SerialBoard* board = boot_->Component<SerialBoard>();
    EXPECT_NE(board, nullptr);
    return *board;
  }
  // The terminal child that holds the port's serial I/O.
  EFI_HANDLE Child(const SerialBoard& board, size_t index) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    EFI_HANDLE child = nullptr;
    // The list comes from pool memory that the caller has to free, which is done below once the
    // child is known.
    if (EFI_ERROR(bs()->OpenProtocolInformation(board.Port(index)->Handle(),
                                                const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), &entries,
                                                &count))) {
      return nullptr;
    }
    for (UINTN i = 0; i < count; ++i) {
      // The driver's own open of the port is listed too. Only an entry opened by child controller
      // names the child in ControllerHandle. With no such entry the result stays null.
      if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) child = entries[i].ControllerHandle;
    }
    bs()->FreePool(entries);
    return child;
  }
  template <typename T>
  T* On(EFI_HANDLE handle, const EFI_GUID& guid) {
    // A handle without the protocol gives null, which the tests assert on. The cast is needed
    // because the boot service takes a non-const GUID pointer.
    VOID* interface = nullptr;
    if (EFI_ERROR(bs()->HandleProtocol(handle, const_cast<EFI_GUID*>(&guid), &interface))) return nullptr;
    return static_cast<T*>(interface);
  }
  static std::string Sent(const SerialBoard& board, size_t index) {
    // Built from the byte range and not from a C string, so a zero byte would not cut the text
    // short.
    const std::vector<uint8_t>& bytes = board.Uart(index)->Transmitted();
    return std::string(bytes.begin(), bytes.end());
  }

  std::unique_ptr<fwp::SystemBoot> boot_;
};

TEST_F(SerialBoardBoot, BothPortsGetAPcAnsiTerminalEnteredInTheConsoleVariables) {
  const SerialBoard& board = Boot();
  ASSERT_EQ(board.Seen().size(), 2u);
  // Indexed by terminal kind, the same number that SerialTerminalSeen::kind holds.
  const char* kKinds[] = {"E0C14753-F9BE-11D2-9A0C-0090273FC14D", "DFA66065-B419-11D3-9A2D-0090273FC14D",
                          "7BAEC70B-57E0-4C76-8E87-2F9E28088343", "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"};
  for (const SerialPortSeen& port : board.Seen()) {
    SCOPED_TRACE(port.index);
    // Port index 1 gives "Acpi(PNP0501,0x1)/Uart(115200,8,N,1)".
    const std::string path = "Acpi(PNP0501,0x" + std::to_string(port.index) + ")/Uart(115200,8,N,1)";
    EXPECT_EQ(port.path, path);
    EXPECT_EQ(port.baudRate, 115200u);
    EXPECT_EQ(port.lineSettings, "8N1");
    ASSERT_EQ(port.terminals.size(), 1u);
    EXPECT_EQ(port.terminals[0].kind, 0);
    EXPECT_EQ(port.terminals[0].path, path + "/VenMsg(" + kKinds[0] + ")");
    for (const char* variable : SerialBoard::kConsoleVariables) {
      const std::vector<fwp::SerialTerminalSeen>& instances = port.consoleInstances.at(variable);
      // One terminal is running, of kind 0, yet each variable lists all four kinds for the port,
      // in kind order.
      ASSERT_EQ(instances.size(), 4u) << variable;
      for (int kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(instances[kind].kind, kind) << variable;
        EXPECT_EQ(instances[kind].path, path + "/VenMsg(" + kKinds[kind] + ")") << variable;
      }
    }
    // The exact bytes are checked first, then their effect: the same bytes fed to a screen must
    // leave it blank with the cursor at the top left.
    EXPECT_EQ(std::string(port.transmitted.begin(), port.transmitted.end()), kStartBytes);
    TerminalScreen screen(TerminalKind::PcAnsi);
    screen.Feed(port.transmitted);
    EXPECT_EQ(screen.Text(), "");
    EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{0, 0, true}));
  }
}

TEST_F(SerialBoardBoot, TextOnOneTerminalShowsOnItsPortsScreenOnly) {
  const SerialBoard& board = Boot();
  auto* out = On<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Child(board, 1), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->SetAttribute(out, 0x1F), EFI_SUCCESS);
  // The space after \x2557 also ends the hex escape. With "box" directly behind it, the b would be
  // read as one more hex digit.
  ASSERT_EQ(out->OutputString(out, const_cast<CHAR16*>(u"Hello\r\n\x2554\x2550\x2557 box")), EFI_SUCCESS);
  ASSERT_EQ(out->SetCursorPosition(out, 10, 20), EFI_SUCCESS);
  TerminalScreen screen(TerminalKind::PcAnsi);
  // The screen gets everything sent since the start, because colours, clears and cursor moves
  // build on each other.
  screen.Feed(board.Uart(1)->Transmitted());
  EXPECT_EQ(screen.RowText(0), "Hello");
  EXPECT_EQ(screen.RowText(1), "\u2554\u2550\u2557 box");
  // The low four bits hold the foreground and the bits above them the background: 0x1F is
  // foreground 0xF on background 1.
  EXPECT_EQ(screen.EfiAttributeAt(0, 0), 0x1F);
  EXPECT_EQ(screen.EfiAttributeAt(1, 2), 0x1F);
  // SetCursorPosition takes column then row, while Cursor lists the row first, so 10, 20 becomes
  // {20, 10}.
  EXPECT_EQ(screen.CursorPosition(), (TerminalScreen::Cursor{20, 10, true}));
  EXPECT_EQ(Sent(board, 0), kStartBytes) << "COM1 sent nothing more";
}

TEST_F(SerialBoardBoot, KeysTypedOnALineReachThatTerminal) {
  const SerialBoard& board = Boot();
  auto* com1 = On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Child(board, 0), EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID);
  auto* com2 = On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(Child(board, 1), EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID);
  ASSERT_NE(com1, nullptr);
  ASSERT_NE(com2, nullptr);
  // ESC [ A is the cursor-up sequence. Its three bytes must come out as one key with scan code
  // 0x01, followed by x as a key of its own.
  board.Uart(0)->Receive("\x1b[Ax");
  EFI_INPUT_KEY key{};
  ASSERT_EQ(com1->ReadKeyStroke(com1, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, 0x01);
  ASSERT_EQ(com1->ReadKeyStroke(com1, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'x');
  // Not ready after two keys shows that no byte of the sequence was left behind as a key.
  EXPECT_EQ(com1->ReadKeyStroke(com1, &key), EFI_NOT_READY);
  EXPECT_EQ(com2->ReadKeyStroke(com2, &key), EFI_NOT_READY) << "nothing was typed on COM2";
}

TEST_F(SerialBoardBoot, HotPlugPortIsBoundButNotEnteredInTheVariables) {
  const SerialBoard& board = Boot({{"serial.Com2HotPlug", "true"}});
  ASSERT_EQ(board.Seen().size(), 2u);
  const SerialPortSeen& com2 = board.Seen()[1];
  EXPECT_TRUE(com2.hotPlug);
  ASSERT_EQ(com2.terminals.size(), 1u);
  VOID* marker = nullptr;
  // Only the status matters; the marker pointer is not looked at.
  EXPECT_EQ(bs()->HandleProtocol(Child(board, 1), const_cast<EFI_GUID*>(&HOT_PLUG_MARKER_GUID), &marker),
            EFI_SUCCESS)
      << "the child carries the marker on";
  for (const char* variable : SerialBoard::kConsoleVariables) {
    // at() throws for an unknown name, so the variable has to be present with an empty list and
    // cannot simply be left out.
    EXPECT_TRUE(com2.consoleInstances.at(variable).empty()) << variable;
    EXPECT_EQ(board.Seen()[0].consoleInstances.at(variable).size(), 4u) << variable;
  }
}

TEST_F(SerialBoardBoot, AbsentPortHasNoUartNoHandleAndNoTerminal) {
  const SerialBoard& board = Boot({{"serial.Com1", "false"}});
  EXPECT_EQ(board.Uart(0), nullptr);
  EXPECT_EQ(board.Port(0), nullptr);
  // 0x3F8 + 7 = 0x3FF is the last of the port's eight registers; a read that no device answers
  // returns all ones.
  EXPECT_EQ(platform().Hardware().IoRead(0x3F8 + 7, 1), 0xFFu) << "nothing answers at COM1";
  // Seen() leaves out the absent port, so its entry 0 is the port with index 1. Uart() and Port()
  // still go by port number.
  ASSERT_EQ(board.Seen().size(), 1u);
  EXPECT_EQ(board.Seen()[0].index, 1u);
  EXPECT_EQ(board.Seen()[0].terminals.size(), 1u);
}

// ---- console variables split into instances ----

struct SplitCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> instances;
};

class SplitPathInstances : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathInstances, StaysInsideTheBytesAndEndsEachInstance) {
  const SplitCase& c = GetParam();
  // The fwp:: prefix is needed: inside the test the plain name means the fixture class.
  EXPECT_EQ(fwp::SplitPathInstances(c.bytes.data(), c.bytes.size()), c.instances);
}

// A node is type, subtype and a 16-bit little-endian length that counts the four header bytes too:
// 4 + 2 = 6 here. The data is the function, then the device.
const std::vector<uint8_t> kNode = {0x01, 0x01, 6, 0, 0x00, 0x1F};  // Pci(0x1F,0x0)
const std::vector<uint8_t> kEnd = {0x7F, 0xFF, 4, 0};
// Differs from kEnd only in the subtype: 0x01 ends one instance and another follows, 0xFF ends the
// whole path.
const std::vector<uint8_t> kEndInstance = {0x7F, 0x01, 4, 0};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each instance comes back as a complete path, with the separator replaced by kEnd, and bytes
// after the final end are ignored. Malformed input gives no instance at all, even when good nodes
// come first: a node claiming 40 bytes where 6 are left, or one of length 0, on which a walk by
// length would never move forward.
INSTANTIATE_TEST_SUITE_P(
    SerialBoard, SplitPathInstances,
    ::testing::Values(
        SplitCase{"One", Cat({kNode, kEnd}), {Cat({kNode, kEnd})}},
        SplitCase{"TwoInstances", Cat({kNode, kEndInstance, kNode, kNode, kEnd}),
                  {Cat({kNode, kEnd}), Cat({kNode, kNode, kEnd})}},
        SplitCase{"NothingAfterTheEnd", Cat({kNode, kEnd, kNode, kEnd}), {Cat({kNode, kEnd})}},
        SplitCase{"NodeLongerThanTheBytes", Cat({kNode, {0x01, 0x01, 40, 0, 0, 0}}), {}},
        SplitCase{"ZeroLengthNode", Cat({kNode, {0x01, 0x01, 0, 0}, kEnd}), {}},
        SplitCase{"NoEndNode", kNode, {}},
        SplitCase{"ShorterThanAHeader", {0x7F, 0xFF}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
