// The shell on a whole boot of the default machine: each command's output, bad input, line
// editing and history, and how a session ends.
#include <gtest/gtest.h>

#include "platform/providers/hii/PlatformSetupPackage.h"
#include "platform/shell/tests/ShellFixture.h"

namespace {

using fwp::shell::ShellExit;
using fwp::shell::testing::Count;
using namespace fwp::shell;

// GoogleTest builds a new fixture object for each test, so each one boots its own machine in
// SetUp, and a variable, history entry or reset left by one test cannot show up in another.
class ShellTest : public fwp::shell::testing::ShellFixture {};

// One command line that must succeed, with the pieces of text its output must contain. The pieces
// are searched for independently, so their order in `shows` does not matter, and values that may
// vary between machines can simply be left out.
struct CommandCase {
  const char* name;
  const char16_t* line;
  std::vector<std::string> shows;
};

// WithParamInterface adds GetParam() to the ordinary fixture, so the parameterised cases share the
// boot and Session() with the plain TEST_F tests.
class ShellCommandTest : public ShellTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ShellCommandTest, ShowsWhatTheSystemHas) {
  std::string out = Session({GetParam().line});
  // rfind with start position 0 can only match at the very beginning, so this holds the banner and
  // the first prompt to being the first thing written, with nothing before them.
  EXPECT_EQ(out.rfind("Firmware shell. 'help' lists the commands.\nShell> ", 0), 0u) << out;
  for (const std::string& piece : GetParam().shows) EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
  // A command that rejects its arguments answers with its usage line, so this catches a case whose
  // line is no longer accepted even if the expected pieces happen to appear.
  EXPECT_EQ(out.find("usage:"), std::string::npos) << out;
}

// The lambda turns each case's name into the last part of the test name, so names must be unique
// within the list and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, ShellCommandTest,
    ::testing::Values(
        CommandCase{"Help", u"help", {"dh [handle]", "bootscript", "reset [cold|warm]", "setup"}},
        CommandCase{"HelpOne", u"help dmpstore", {"dmpstore [name]", "decoded"}},
        CommandCase{"Drivers", u"drivers", {"S3ScriptRecorder", "HiiDatabaseService", "EFI_SUCCESS", "unloaded"}},
        CommandCase{"Dh", u"dh", {"(S3ScriptRecorder): LOADED_IMAGE\n", ": BOOT_SCRIPT_SAVE\n", " handles"}},
        CommandCase{"DhOne", u"dh 1", {"Handle 1", "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL  387477C2-69C7-11D2"}},
        CommandCase{"Devices", u"devices", {"PciRoot(0x0)/Pci("}},
        CommandCase{"Memmap", u"memmap", {"ACPI_NVS    00000000", "total"}},
        CommandCase{"DmpstoreAll", u"dmpstore", {"Lang  ", "Setup  PlatformSetup  NV|BS|RT  16 bytes"}},
        CommandCase{"DmpstoreLang", u"dmpstore LangCodes", {"language code: eng"}},
        CommandCase{"Pci", u"pci", {"configuration window at 0xE0000000", "HD Audio controller", "functions on bus 0"}},
        CommandCase{"PciOne", u"pci 0 0x1f 0", {"00:1F.0  vendor", "0000: "}},
        CommandCase{"Acpi", u"acpi", {"RSD PTR  revision 2", "FACP", "DSDT", "FACS", "checksum ok"}},
        CommandCase{"AcpiOne", u"acpi FACP", {"FACP at 0x", "Dsdt 0x", "XDsdt 0x"}},
        CommandCase{"Bootscript", u"bootscript", {"S3 context record at", "entries", "MEM_WRITE"}},
        CommandCase{"Datahub", u"datahub", {"records", "progress"}},
        CommandCase{"Hii", u"hii", {"form set \"Platform Setup\" PlatformSetup", "language eng", "form 2 \"Advanced\""}},
        CommandCase{"HiiStrings", u"hii 1 fra", {"in fra:", "Configuration de la plate-forme"}},
        CommandCase{"Mode", u"mode", {"mode 0: 80 x 25  (current)"}},
        CommandCase{"Attr", u"attr", {"attribute 0x07: lightgray on black"}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The line is an owned string rather than a pointer because one case builds its text at run time:
// 300 characters, past the 255 the shell accepts.
struct BadCase {
  const char* name;
  std::u16string line;
  std::string message;
};

class ShellBadInputTest : public ShellTest, public ::testing::WithParamInterface<BadCase> {};

// Each mistake gets its message, and the shell carries on: the next command still runs.
TEST_P(ShellBadInputTest, SaysWhatIsWrongAndCarriesOn) {
  // `attr` is the probe that the shell is still alive after the mistake. Its expected 0x07 is the
  // colour the session started with, so for the `attr purple` case it also shows that the rejected
  // colour changed nothing.
  std::string out = Session({GetParam().line, u"attr"});
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
  EXPECT_NE(out.find("attribute 0x07"), std::string::npos) << out;
}

// Some messages are cut short on purpose, such as "(there are", so that a count that depends on
// the machine is not pinned. In PciOutOfRange, 40 lies beyond device 31 whether it is read as
// decimal or as hex (64).
INSTANTIATE_TEST_SUITE_P(
    Mistakes, ShellBadInputTest,
    ::testing::Values(BadCase{"Unknown", u"frobnicate 1 2", "shell: unknown command 'frobnicate' (help lists"},
                      BadCase{"NoSuchHandle", u"dh 9999", "dh: no handle 9999 (there are"},
                      BadCase{"HandleNotANumber", u"dh one", "dh: usage: dh [handle]"},
                      BadCase{"TooManyArguments", u"memmap now", "memmap: usage: memmap"},
                      BadCase{"PciOutOfRange", u"pci 0 40 0", "pci: bus 0-255, device 0-31, function 0-7"},
                      BadCase{"PciNoFunction", u"pci 0 5 3", "pci: no function at 0:5.3"},
                      BadCase{"AcpiSignature", u"acpi TOOLONG", "acpi: usage: acpi [SIG]"},
                      BadCase{"AcpiMissing", u"acpi ZZZZ", "acpi: no table with signature ZZZZ"},
                      BadCase{"NoVariable", u"dmpstore Nothing", "dmpstore: no variable named Nothing"},
                      BadCase{"SetvarNoName", u"setvar", "setvar: usage: setvar name"},
                      BadCase{"SetvarOddHex", u"setvar X =123", "setvar: =HEX needs pairs of hex digits"},
                      BadCase{"SetvarBadGuid", u"setvar X -guid nope =00", "setvar: not a GUID: nope"},
                      BadCase{"ResetKind", u"reset sideways", "reset: usage: reset [cold|warm]"},
                      BadCase{"HiiHandle", u"hii 77", "hii: no HII handle 77"},
                      BadCase{"HiiLanguage", u"hii 1 deu", "hii: handle 1 has no strings in 'deu'"},
                      BadCase{"Colour", u"attr purple", "attr: foreground is 0-15 or a colour name"},
                      BadCase{"ModeNumber", u"mode 7", "mode: SetMode(7): EFI_UNSUPPORTED"},
                      BadCase{"Quote", u"dmpstore \"Lang", "shell: a quote is not closed"},
                      BadCase{"Overlong", std::u16string(300, u'x'), "shell: line too long (more than 255 characters); it was not run"},
                      BadCase{"Binary", u"\x01\x02\x1b\x7f\x90help", "shell: 4 control characters ignored"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The control characters sit before and inside the word, so `help` runs only if they are dropped
// without splitting the line. A hex escape takes every hex digit that follows it; these end where
// they should because h and l are not hex digits.
TEST_F(ShellTest, BinaryBytesDoNotReachTheCommand) {
  std::string out = Session({u"\x01he\x02lp"});
  EXPECT_NE(out.find("Commands (help <command> for one)"), std::string::npos) << out;
}

// Keys typed faster than lines are read: a long run of lines queued at once all execute, in order.
TEST_F(ShellTest, QueuedLinesRunInOrder) {
  // All 200 lines are queued before the shell starts, alternating from `attr` at i = 0, which
  // gives 100 of each. A lost or repeated line would move one of the counts.
  for (int i = 0; i < 200; ++i) keys().Line(i % 2 == 0 ? u"attr" : u"mode");
  std::string out = Run();
  EXPECT_EQ(Count(out, "attribute 0x07"), 100u);
  EXPECT_EQ(Count(out, "mode 0: 80 x 25"), 100u);
}

// The keys leave out the closing carriage return, which the test adds itself.
struct EditCase {
  const char* name;
  std::vector<EFI_INPUT_KEY> keys;
};

class LineEditTest : public ShellTest, public ::testing::WithParamInterface<EditCase> {};

// Every key sequence edits its way to "help", which then runs.
TEST_P(LineEditTest, EditsTheLine) {
  for (const EFI_INPUT_KEY& k : GetParam().keys) keys().Key(k.ScanCode, k.UnicodeChar);
  keys().Key(kScanNull, kCharCarriageReturn);
  std::string out = Run();
  // Exactly one help listing, and no unknown command, means that the edited line was run once and
  // that no half-edited text was run as a line of its own.
  EXPECT_EQ(Count(out, "Commands (help <command> for one)"), 1u) << out;
  EXPECT_EQ(out.find("unknown command"), std::string::npos) << out;
}

// A key carries either a character or a scan code: C makes a character key with the null scan
// code, S a scan-code key with a zero character.
EFI_INPUT_KEY C(char16_t c) { return {kScanNull, c}; }
EFI_INPUT_KEY S(uint16_t scan) { return {scan, 0}; }

// In InsertAfterLeft, "hlp" and two Lefts put the cursor after h, where e goes in. In
// RightThenEnd, l goes in before the p of "hep", Right then reaches the end and End has nowhere
// further to go. BackspaceAtStart presses keys at both ends of the line, where they must have no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditTest,
    ::testing::Values(EditCase{"Backspace", {C('h'), C('e'), C('l'), C('x'), C(kCharBackspace), C('p')}},
                      EditCase{"InsertAfterLeft", {C('h'), C('l'), C('p'), S(kScanLeft), S(kScanLeft), C('e')}},
                      EditCase{"DeleteAtCursor", {C('x'), C('h'), C('e'), C('l'), C('p'), S(kScanHome), S(kScanDelete)}},
                      EditCase{"RightThenEnd", {C('h'), C('e'), C('p'), S(kScanLeft), C('l'), S(kScanRight), S(kScanEnd)}},
                      EditCase{"EscapeClears", {C('d'), C('h'), S(kScanEsc), C('h'), C('e'), C('l'), C('p')}},
                      EditCase{"BackspaceAtStart", {C(kCharBackspace), S(kScanLeft), C('h'), C('e'), C('l'), C('p'),
                                                    S(kScanRight), S(kScanDelete)}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(ShellTest, HistoryRecallsEarlierLines) {
  keys().Line(u"attr").Line(u"mode");
  // After `attr` and `mode`, the first Up recalls `mode` and the second `attr`, so Enter brings
  // the `attr` count to 2.
  keys().Key(kScanUp).Key(kScanUp).Key(kScanNull, kCharCarriageReturn);  // attr again
  // Down has to bring back the empty line. If the recalled text stayed, `mode` would be typed onto
  // it and the `mode` count would stop at 1.
  keys().Key(kScanUp).Key(kScanDown).Type(u"mode").Key(kScanNull, kCharCarriageReturn);  // back to what was typed
  std::string out = Run();
  EXPECT_EQ(Count(out, "attribute 0x07"), 2u) << out;
  EXPECT_EQ(Count(out, "mode 0: 80 x 25"), 2u) << out;
}

TEST_F(ShellTest, SetvarWritesWhatDmpstoreShows) {
  // The six hex digits after = make three bytes, and -bs alone gives a variable with neither NV
  // nor RT. The -delete line names no GUID.
  std::string out = Session({u"setvar Probe -guid 6C1F2E0A-59B4-4C8D-9E31-5A0B7D24C318 -bs =0A0B0C",
                             u"dmpstore Probe", u"setvar Probe -delete", u"dmpstore Probe"});
  EXPECT_NE(out.find("Probe = 3 bytes, BS"), std::string::npos) << out;
  EXPECT_NE(out.find("Probe  PlatformSetup  BS  3 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("0000: 0A 0B 0C"), std::string::npos) << out;
  EXPECT_NE(out.find("deleted Probe"), std::string::npos) << out;
  EXPECT_NE(out.find("dmpstore: no variable named Probe"), std::string::npos) << out;
  // Asks the variable store itself, under the GUID the variable was written with, so the deletion
  // does not rest on the shell's own messages.
  EXPECT_FALSE(platform().Variables().Find(u"Probe", fwp::hii::kPlatformSetupGuid).has_value());
}

TEST_F(ShellTest, SessionEnds) {
  ShellExit how;
  Session({u"exit", u"attr"}, &how);
  EXPECT_EQ(how, ShellExit::Exit);
  // The five keys are the four letters of `attr` and its carriage return.
  EXPECT_EQ(keys().Left(), 5u) << "nothing after exit is read";

  // The keys left over run next time; then the keys end, as when the user leaves.
  std::string out = Run(&how);
  // Run() starts a new Shell on the same keys and clears the console first, so the `attr` output
  // found below can only come from this second session.
  EXPECT_EQ(how, ShellExit::Hangup);
  EXPECT_NE(out.find("attribute 0x07"), std::string::npos) << out;
}

TEST_F(ShellTest, ResetAsksTheRuntimeServices) {
  ShellExit how;
  std::string out = Session({u"reset warm"}, &how);
  EXPECT_EQ(how, ShellExit::Reset);
  // This has to be an ASSERT, since the next line indexes the first reset and must not run on an
  // empty list.
  ASSERT_EQ(platform().Resets().size(), 1u);
  EXPECT_EQ(platform().Resets()[0].type, EfiResetWarm);
  EXPECT_NE(out.find("resetting (warm)"), std::string::npos);
}

}  // namespace
