// fwsim console driven the way a script drives it: keys on standard input (the sequences a
// workstation terminal emulator sends), the serial line's bytes on standard output, read back through a
// real terminal emulator (libvterm) of the bound kind. Also the pty and TCP links, the mistakes
// refused before anything boots, and the key and code page translations on their own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "CommandLine.h"
#include "console/Cp437.h"
#include "console/KeyTranslator.h"
#include "platform/testing/TerminalScreen.h"

namespace {

using fwp::TerminalKind;
using fwp::TerminalScreen;
using fwsim::testing::FreshDir;
using fwsim::testing::ReadText;
using fwsim::testing::WriteText;

struct ConsoleRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs `fwsim console args...` in `dir` with `script` as standard input.
ConsoleRun Console(const std::vector<std::string>& args, const std::string& script, const std::string& dir,
                   const char* lang = "LANG=C") {
  WriteText(dir + "/.stdin", script);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(".stdin", O_RDONLY);
    int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0), dup2(out, 1), dup2(err, 2);
    unsetenv("LC_ALL"), unsetenv("LC_CTYPE");
    putenv(const_cast<char*>(lang));
    std::vector<char*> argv{const_cast<char*>(FW_FWSIM), const_cast<char*>("console")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FW_FWSIM, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ConsoleRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(dir + "/.stdout");
  r.err = ReadText(dir + "/.stderr");
  return r;
}

// Keys as a workstation's terminal emulator sends them.
const std::string kRight = "\x1b[C", kDown = "\x1b[B", kUp = "\x1b[A", kF10 = "\x1b[21~", kEsc = "\x1b";

struct KindCase {
  const char* option;
  TerminalKind kind;
  // The frame's corners, edges and junction as this kind shows them: the box-drawing characters
  // where the kind has them, else the terminal's ASCII stand-ins.
  char32_t topLeft, horizontal, topRight, vertical, bottomLeft, bottomRight, teeDown;
};
constexpr char32_t kBox[] = {U'\u250C', U'\u2500', U'\u2510', U'\u2502', U'\u2514', U'\u2518', U'\u252C'};
constexpr char32_t kAscii[] = {U'/', U'-', U'\\', U'|', U'\\', U'/', U'+'};

#define KIND_CHARS(c) c[0], c[1], c[2], c[3], c[4], c[5], c[6]

class ConsoleKindTest : public ::testing::TestWithParam<KindCase> {};

// The shell and the setup browser's frame on each terminal kind, as a terminal shows them.
TEST_P(ConsoleKindTest, ShellAndSetupFrame) {
  std::string dir = FreshDir(std::string("kind-") + GetParam().option);
  ConsoleRun r = Console({"--terminal", GetParam().option}, "dh 1\rsetup\r", dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TerminalScreen screen(GetParam().kind);
  // Up to the browser: the shell's screen.
  size_t browser = r.out.find("setup\r\n");
  ASSERT_NE(browser, std::string::npos) << r.out;
  screen.Feed(r.out.substr(0, browser));
  EXPECT_NE(screen.Text().find("Shell> dh 1\nHandle 1\n"), std::string::npos) << screen.Text();
  EXPECT_NE(screen.Text().find("EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL"), std::string::npos) << screen.Text();
  // All of it: the browser, left on the screen when the keys ended.
  screen.Feed(r.out.substr(browser));
  const KindCase& k = GetParam();
  EXPECT_EQ(screen.CharAt(2, 0), k.topLeft) << screen.Text();
  EXPECT_EQ(screen.CharAt(2, 1), k.horizontal);
  EXPECT_EQ(screen.CharAt(2, 53), k.teeDown);
  EXPECT_EQ(screen.CharAt(2, 79), k.topRight);
  EXPECT_EQ(screen.CharAt(3, 0), k.vertical);
  EXPECT_EQ(screen.CharAt(22, 0), k.bottomLeft);
  EXPECT_EQ(screen.CharAt(22, 79), k.bottomRight);
  EXPECT_NE(screen.RowText(0).find("Platform Setup"), std::string::npos) << screen.Text();
  EXPECT_NE(screen.Text().find("Terminal type"), std::string::npos);
  EXPECT_EQ(screen.EfiAttributeAt(0, 40), 0x1F) << "title: white on blue";
  EXPECT_EQ(screen.EfiAttributeAt(3, 5), 0x1F) << "the selected question: white on blue";
  EXPECT_EQ(screen.EfiAttributeAt(5, 5), 0x70) << "another question: black on light grey";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleKindTest,
                         ::testing::Values(KindCase{"pc-ansi", TerminalKind::PcAnsi, KIND_CHARS(kBox)},
                                           KindCase{"vt100", TerminalKind::Vt100, KIND_CHARS(kAscii)},
                                           KindCase{"vt100+", TerminalKind::Vt100Plus, KIND_CHARS(kAscii)},
                                           KindCase{"vt-utf8", TerminalKind::VtUtf8, KIND_CHARS(kBox)}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           std::string name = info.param.option;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A PC-ANSI console on a UTF-8 terminal: its code page 437 bytes arrive as UTF-8.
TEST(ConsoleTest, PcAnsiShowsOnAUtf8Terminal) {
  std::string dir = FreshDir("utf8");
  ConsoleRun r = Console({"--terminal", "pc-ansi"}, "setup\r", dir, "LANG=C.UTF-8");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TerminalScreen screen(TerminalKind::VtUtf8);
  screen.Feed(r.out);
  EXPECT_EQ(screen.CharAt(2, 0), U'\u250C') << screen.Text();
  EXPECT_EQ(screen.CharAt(23, 1), U'\u2191') << screen.RowText(23);
}

// A changed answer is saved with F10, is there after reset and in the next run; the south-bridge
// policy leaves HD Audio off (27.0's command register stays 0) and the console is bound in the
// terminal type it names.
TEST(ConsoleTest, SetupValueKeptAcrossResetAndRuns) {
  std::string dir = FreshDir("setup");
  // Advanced form, HD Audio off; Main form, Terminal type PC-ANSI (three options up).
  std::string keys = "pci 0 0x1b 0\rsetup\r" + kRight + kDown + "\r" + kRight + kDown + kDown + kDown + kDown + "\r" + kUp + kUp +
                     kUp + "\r" + kF10 + "reset\rdmpstore Setup\rpci 0 0x1b 0\rexit\r";
  ConsoleRun r = Console({"--terminal", "vt-utf8", "--variables", "vars.json"}, keys, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t reset = r.out.find("resetting (cold)");
  ASSERT_NE(reset, std::string::npos) << r.out;
  std::string after = r.out.substr(reset);
  EXPECT_NE(r.out.substr(0, reset).find("00:1B.0  vendor 8086 device 284B  command 0004"), std::string::npos);
  EXPECT_NE(after.find("00:1B.0  vendor 8086 device 284B  command 0000"), std::string::npos) << after;
  // Terminal type (offset 3) 0, HD Audio (offset 5) 0; the rest as the board seeded it.
  EXPECT_NE(after.find("0000: 03 00 01 00 01 00 01 00 4B"), std::string::npos) << after;
  EXPECT_NE(ReadText(dir + "/vars.json").find("03 00 01 00 01 00 01 00 4B"), std::string::npos);

  // The next run: no --terminal, so the console follows "Setup" and binds PC-ANSI.
  r = Console({"--variables", "vars.json"}, "dmpstore Setup\rdmpstore ConOut\rexit\r", dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("0000: 03 00 01 00 01 00 01 00 4B"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"), std::string::npos) << r.out;
}

TEST(ConsoleTest, CtrlBracketThenQLeaves) {
  std::string dir = FreshDir("leave");
  ConsoleRun r = Console({}, "attr\r\x1dqdh\r", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("attribute 0x07"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("handles"), std::string::npos) << "nothing after Ctrl-] q reaches the machine";
}

// Bad input through the whole line: an overlong line, control bytes, a long paste; the machine
// answers each and the script's end ends the console.
TEST(ConsoleTest, BadInputOnTheLine) {
  std::string dir = FreshDir("bad");
  std::string paste;
  for (int i = 0; i < 60; ++i) paste += "attr\r";
  ConsoleRun r = Console({}, std::string(400, 'x') + "\r\x01\x02\x03help me\rnosuch\r" + paste, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("line too long"), std::string::npos);
  EXPECT_NE(r.out.find("3 control characters ignored"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("help: no command 'me'"), std::string::npos);
  EXPECT_NE(r.out.find("unknown command 'nosuch'"), std::string::npos);
  size_t answers = 0;
  for (size_t at = r.out.find("attribute 0x07"); at != std::string::npos; at = r.out.find("attribute 0x07", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 60u) << "every pasted line ran";
}

struct Mistake {
  std::vector<std::string> args;
  std::string message;
};

TEST(ConsoleTest, MistakesAreRefusedBeforeTheBoot) {
  std::string dir = FreshDir("mistakes");
  const Mistake cases[] = {
      {{"--terminal", "ansi"}, "fwsim: --terminal: expected pc-ansi, vt100, vt100+ or vt-utf8, got 'ansi'\n"},
      {{"--serial", "tcp:99999"}, "fwsim: --serial: expected tcp:PORT or tcp:ADDR:PORT with a port 0-65535, got 'tcp:99999'\n"},
      {{"--serial", "tcp:example.org:23"}, "fwsim: --serial: 'example.org' is not an IPv4 address\n"},
      {{"--serial", "com1"}, "fwsim: --serial: expected stdio, pty, tcp:PORT or tcp:ADDR:PORT, got 'com1'\n"},
      {{"--only", "Nothing"}, "fwsim: --only: no image is named 'Nothing'\n"},
      {{"--set", "novalue"}, "fwsim: --set expects key=value, got 'novalue'\n"},
      {{"--variables", "no/such/dir/v.json"}, "fwsim: --variables no/such/dir/v.json: "},
  };
  for (const Mistake& m : cases) {
    ConsoleRun r = Console(m.args, "exit\r", dir);
    EXPECT_EQ(r.exitCode, 2) << m.args[0];
    EXPECT_EQ(r.err.rfind(m.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << "nothing booted";
  }
}

// Runs fwsim console in the background with a link of its own; reads its stderr for where.
struct Background {
  pid_t pid = -1;
  int err = -1;
  std::string Line(std::chrono::seconds wait = std::chrono::seconds(30)) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p {err, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(err, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  int Wait() {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }
};

Background Start(const std::vector<std::string>& args) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  Background b;
  b.pid = fork();
  if (b.pid == 0) {
    dup2(pipeFds[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(FW_FWSIM), const_cast<char*>("console")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FW_FWSIM, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  b.err = pipeFds[0];
  return b;
}

// Reads from fd until `wanted` shows up (or the time is up); everything read.
std::string ReadUntil(int fd, const std::string& wanted) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(ConsoleTest, PseudoTerminal) {
  Background b = Start({"--serial", "pty"});
  std::smatch m;
  std::string where = b.Line();
  ASSERT_TRUE(std::regex_search(where, m, std::regex("console on (/dev/pts/[0-9]+)"))) << where;
  int pty = open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(pty, 0);
  EXPECT_NE(ReadUntil(pty, "Shell> ").find("Shell> "), std::string::npos);
  ASSERT_EQ(write(pty, "attr\r", 5), 5);
  EXPECT_NE(ReadUntil(pty, "attribute 0x07").find("attribute 0x07"), std::string::npos);
  ASSERT_EQ(write(pty, "exit\r", 5), 5);
  EXPECT_EQ(b.Wait(), 0);
  close(pty);
}

int Connect(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

TEST(ConsoleTest, TcpOneClientAtATimeOnLoopback) {
  Background b = Start({"--serial", "tcp:0"});
  std::smatch m;
  std::string where = b.Line();
  ASSERT_TRUE(std::regex_search(where, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << where;
  uint16_t port = static_cast<uint16_t>(std::stoi(m[1].str()));
  int first = Connect(port);
  ASSERT_GE(first, 0);
  ASSERT_EQ(write(first, "attr\r", 5), 5);
  EXPECT_NE(ReadUntil(first, "attribute 0x07").find("attribute 0x07"), std::string::npos);
  int second = Connect(port);
  ASSERT_GE(second, 0);
  EXPECT_NE(ReadUntil(second, "already has a client").find("already has a client"), std::string::npos);
  close(second);
  ASSERT_EQ(write(first, "exit\r", 5), 5);
  EXPECT_EQ(b.Wait(), 0);
  close(first);
}

struct KeyCase {
  size_t kind;
  std::string typed, sent;
};

TEST(KeyTranslatorTest, SendsTheKindsOwnSequences) {
  const KeyCase cases[] = {
      {0, "\x1b[21~", "\x1b[V"},          {1, "\x1b[21~", "\x1bOM"},        {2, "\x1b[21~", "\x1b" "0"},
      {3, "\x1b[21~", "\x1b" "0"},        {3, "\x1bOP", "\x1b" "1"},        {0, "\x1bOP", "\x1b[M"},
      {3, "\x1bOA\x1b[B", "\x1b[A\x1b[B"}, {1, "\x1b[H\x1b[F", "\x1b[H\x1b[K"}, {2, "\x1b[3~", "\x1b-"},
      {0, "\x1b[3~", "\x1b[X"},           {3, "ab\x7f" "c", "ab\bc"},        {3, "\x1b[1;5A", "\x1b[1;5A"},
      {3, "\x1b" "0", "\x1b" "0"},        {0, "\x1b[V", "\x1b[V"},          {3, "\x1b\x1b[A", "\x1b\x1b[A"},
      {3, "\xc3\xa9", "\xc3\xa9"},
  };
  for (const KeyCase& c : cases) {
    fwsim::KeyTranslator t(c.kind);
    EXPECT_EQ(t.Translate(c.typed) + t.Flush(), c.sent) << c.kind << " " << c.typed.substr(1);
  }
  // A sequence split across reads is put together; a lone ESC waits for its flush.
  fwsim::KeyTranslator t(2);
  EXPECT_EQ(t.Translate("\x1b["), "");
  EXPECT_EQ(t.Translate("21~x\x1b"), "\x1b" "0x");
  EXPECT_TRUE(t.Holding());
  EXPECT_EQ(t.Flush(), "\x1b");
}

TEST(Cp437Test, UpperHalfAndArrowsBecomeUtf8) {
  EXPECT_EQ(fwsim::Cp437ToUtf8("\xDA\xC4\xBF"), "\u250C\u2500\u2510");
  EXPECT_EQ(fwsim::Cp437ToUtf8("\x18\x19\x10\x11"), "\u2191\u2193\u25BA\u25C4");
  EXPECT_EQ(fwsim::Cp437ToUtf8("\x82t\x8A"), "\u00E9t\u00E8");
  EXPECT_EQ(fwsim::Cp437ToUtf8("\x1b[1;1H\r\n\b"), "\x1b[1;1H\r\n\b");
}

}  // namespace
