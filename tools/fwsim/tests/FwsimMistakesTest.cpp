// Mistakes on the command line and in input files: each is one line on stderr naming the file or
// option and the problem, exit status 2, and nothing boots (no report on stdout).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

namespace fs = std::filesystem;

// A copy of the built images in dir/imgs, without `missing`, with `corrupt` overwritten.
void CopyImages(const std::string& dir, const std::string& missing, const std::string& corrupt) {
  fs::create_directories(dir + "/imgs");
  // FW_IMAGE_DIR has to be set in the environment of the tests, as its value goes straight into a
  // path.
  for (auto& entry : fs::directory_iterator(std::getenv("FW_IMAGE_DIR"))) {
    const std::string name = entry.path().stem().string();
    // Names are compared without the extension: "Pic8259" leaves out Pic8259.so. An empty
    // `missing` leaves out no image.
    if (entry.path().extension() != ".so" || name == missing) continue;
    fs::copy_file(entry.path(), dir + "/imgs/" + entry.path().filename().string());
  }
  // Replaces the good copy made above. The text starts with the four bytes of the ELF magic, so it
  // looks like an image until more of it is read. The literal is in two pieces because E is a hex
  // digit and would otherwise be taken into the \x7f escape.
  if (!corrupt.empty()) WriteText(dir + "/imgs/" + corrupt + ".so", "\x7f" "ELF but not really");
}

// One mistake and the complaint it should cause. The name serves both as the test's name and as
// the name of its directory, so it must be unique and made of letters and digits.
struct Mistake {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  std::vector<std::string> args;
  const char* message;  // a part of the one line
};

class FwsimMistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(FwsimMistakes, OneLineAndExitTwoBeforeAnythingBoots) {
  const Mistake& m = GetParam();
  const std::string dir = FreshDir(m.name);
  // Cases that need no files give nullptr, which makes an empty std::function; calling that would
  // throw.
  if (m.prepare) m.prepare(dir);
  std::vector<std::string> args{"boot"};
  args.insert(args.end(), m.args.begin(), m.args.end());
  RunResult r = RunTool(FW_FWSIM, args, dir);
  // A crash leaves the exit code at -1 as well; checking the signal says which one ended the tool.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "") << "nothing booted, so there is no report";
  // The count rules out extra output such as a usage text or a second complaint, which the search
  // for the message below would not notice.
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
}

// Only builds the step; the test body runs it later with its own directory. The lambda copies the
// pointers and not the characters, so pass string literals or other text that lives as long as the
// program.
auto Write(const char* file, const char* text) {
  return [=](const std::string& dir) { WriteText(dir + "/" + file, text); };
}
// Puts a directory where the tool expects a file, or an images directory with nothing in it.
auto MakeDir(const char* name) {
  return [=](const std::string& dir) { fs::create_directories(dir + "/" + name); };
}

// Paths in the arguments are relative because the tool runs inside the test's directory, and the
// messages repeat them as typed. CorruptImage copies the whole set and spoils one file, while
// OnlyNotBuilt leaves one out, which separates a known image without a file from an unknown name.
// The range cases sit beyond a limit: 0x12345 is above 0xFFFF, and the product name has 27
// characters for a field of 23. A new case needs only an entry here.
INSTANTIATE_TEST_SUITE_P(
    All, FwsimMistakes,
    ::testing::Values(
        Mistake{"MachineIsADirectory", MakeDir("m"), {"--machine", "m"}, "--machine m: is a directory"},
        Mistake{"MachineMissing", nullptr, {"--machine", "nope.json"}, "--machine nope.json: cannot open"},
        Mistake{"MachineNotJson", Write("m.json", "{\"sb.HdAudio\": fals"), {"--machine", "m.json"},
                "m.json: not JSON: parse error at line 1, column"},
        Mistake{"MachineNotAnObject", Write("m.json", "[1, 2]"), {"--machine", "m.json"},
                "m.json: must be a JSON object"},
        Mistake{"MachineValueOfWrongType", Write("m.json", "{\"sb.HdAudio\": [1]}"), {"--machine", "m.json"},
                "m.json: value of sb.HdAudio must be a string, number or boolean"},
        Mistake{"VariablesIsADirectory", MakeDir("v"), {"--variables", "v"}, "--variables v: is a directory"},
        Mistake{"VariablesWrongFieldTypes",
                Write("v.json", R"([{"name": 7, "guid": true, "attributes": "7", "data": {}}])"),
                {"--variables", "v.json"}, "v.json: entry 0 needs \"name\""},
        Mistake{"CorruptImage", [](const std::string& d) { CopyImages(d, "", "Pic8259"); }, {"--images", "imgs"},
                "image Pic8259: imgs/Pic8259.so"},
        Mistake{"ImagesDirectoryWithoutImages", MakeDir("empty"), {"--images", "empty"},
                "empty holds none of the driver images"},
        Mistake{"ImagesDirectoryMissing", nullptr, {"--images", "nowhere"}, "--images: nowhere is not a directory"},
        Mistake{"OnlyUnknownName", nullptr, {"--only", "Nope"}, "--only: no image is named 'Nope'"},
        Mistake{"OnlyCaseTypo", nullptr, {"--only", "cpuioruntime"}, "did you mean 'CpuIoRuntime'?"},
        Mistake{"OnlyNearMiss", nullptr, {"--only", "Pic8295"}, "did you mean 'Pic8259'?"},
        Mistake{"OnlyNotBuilt", [](const std::string& d) { CopyImages(d, "Pic8259", ""); },
                {"--images", "imgs", "--only", "Pic8259"}, "--only: Pic8259 is not built (no imgs/Pic8259.so)"},
        Mistake{"RenderTextWithoutPng", nullptr, {"--render-text", "Hello"}, "--render-text requires --png"},
        Mistake{"PngWithoutRenderText", nullptr, {"--png", "x.png"}, "--png requires --render-text"},
        Mistake{"TerminalPngUnknownPort", nullptr, {"--terminal-png", "COM3=x.png"}, "no serial port COM3"},
        Mistake{"TerminalPngInAMissingDirectory", nullptr, {"--terminal-png", "COM2=no/dir/x.png"},
                "no/dir/x.png: its directory no/dir does not exist"},
        Mistake{"UnknownOption", nullptr, {"--frobnicate"}, "--frobnicate"},
        Mistake{"ReportInAMissingDirectory", nullptr, {"--report", "no/such/dir/r.json"},
                "--report no/such/dir/r.json: its directory no/such/dir does not exist"},
        Mistake{"VariablesInAMissingDirectory", nullptr, {"--variables", "gone/v.json"},
                "--variables gone/v.json: its directory gone does not exist"},
        Mistake{"SetWithoutValue", nullptr, {"--set", "sb.HdAudio"}, "--set expects key=value, got 'sb.HdAudio'"},
        Mistake{"SetFlagNotAWord", nullptr, {"--set", "sb.HdAudio=maybe"}, "sb.HdAudio must be true or false"},
        Mistake{"SetUnknownKey", nullptr, {"--set", "sb.HdAudo=0"},
                "no machine setting is named 'sb.HdAudo'; did you mean 'sb.HdAudio'?"},
        Mistake{"MachineFileUnknownKey", Write("m.json", "{\"pic.PowerOnMsk\": 1}"), {"--machine", "m.json"},
                "did you mean 'pic.PowerOnMask'?"},
        Mistake{"SetNumberOutOfRange", nullptr, {"--set", "pic.PowerOnMask=0x12345"},
                "pic.PowerOnMask=0x12345 is out of range: 0 to 0xFFFF"},
        Mistake{"SetIrqOutOfRange", nullptr, {"--set", "pci.LanIrq=0x200"}, "pci.LanIrq=0x200 is out of range"},
        Mistake{"SetStringTooLong", nullptr, {"--set", "smbios.Product=A product name far too long"},
                "smbios.Product is 27 characters long; its field holds 23"}),
    [](const ::testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

TEST(FwsimHelp, HelpExitsZeroAndListsTheExitStatuses) {
  const std::string dir = FreshDir("help");
  // The first element spells out its type so that the list's type can be deduced; the second is
  // converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"boot", "--help"}}) {
    RunResult r = RunTool(FW_FWSIM, args, dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << r.out;
    // Ties the help to the status that a boot with unclaimed accesses returns.
    EXPECT_NE(r.out.find("4  a memory access reached a physical address nothing claims"), std::string::npos);
  }
  // Running with no arguments counts as a mistake and not as a request for help, so it gets status
  // 2 and a single line on stderr.
  RunResult none = RunTool(FW_FWSIM, {}, dir);
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(LineCount(none.err), 1u) << none.err;
}

}  // namespace
}  // namespace fwsim::testing
