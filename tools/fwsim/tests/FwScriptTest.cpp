// The fw script as a user meets it: its help, its mistakes, what `clean` removes, and `boot`
// run from a directory of the user's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

namespace fs = std::filesystem;

// The commands the script's dispatch knows: the words of its `case` arms.
std::vector<std::string> ScriptCommands() {
  std::vector<std::string> out;
  std::ifstream in(FW_SCRIPT);
  // Exactly two spaces and then a lowercase letter, so arms of a more deeply indented case are
  // passed over, as are arms that begin with an option or a wildcard.
  const std::regex arm(R"(^  ([a-z][a-z|\- ]*)\)( |$))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, arm)) continue;
    std::string words = m[1];
    // Splits the arm at each bar and trims the words: "help|--help|-h" gives three words, of which
    // only "help" is kept, since options are not commands.
    for (size_t at = 0; at < words.size();) {
      size_t end = words.find('|', at);
      std::string word = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
      word.erase(0, word.find_first_not_of(' '));
      // For a word of spaces only, the line above has already emptied it; find_last_not_of then
      // gives npos, and npos + 1 wraps to 0, so this erase is harmless.
      word.erase(word.find_last_not_of(' ') + 1);
      if (!word.empty() && word[0] != '-') out.push_back(word);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return out;
}

TEST(FwScript, HelpExitsZeroListsEveryCommandAndNoScriptText) {
  const std::string dir = FreshDir("fw-help");
  const std::vector<std::string> commands = ScriptCommands();
  // Guards the loop below: if the script's layout changed and the pattern matched nothing,
  // checking an empty list would pass without testing anything.
  ASSERT_GE(commands.size(), 8u);
  for (const char* spelling : {"help", "--help", "-h"}) {
    RunResult r = RunTool(FW_SCRIPT, {spelling}, dir);
    EXPECT_EQ(r.exitCode, 0) << spelling;
    EXPECT_EQ(r.err, "");
    for (const std::string& command : commands) {
      // The command must start a line of the help, indented by two spaces, and be followed by a
      // space or an opening bracket, so a longer name that merely begins with it does not count.
      EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  " + command + "[ \\[]"))) << command << " is not listed";
    }
    EXPECT_EQ(r.out.find("set -e"), std::string::npos) << r.out;
    // A line starting with # would mean that comments of the script had been printed along with
    // the help.
    EXPECT_EQ(r.out.find("\n#"), std::string::npos) << r.out;
  }
}

TEST(FwScript, AnUnknownCommandSaysSo) {
  const std::string dir = FreshDir("fw-unknown");
  RunResult r = RunTool(FW_SCRIPT, {"frobnicate"}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos) << r.err;
}

// Makes dir look like a configured build tree of the given kind: a CMake cache with an FW_BUILD
// entry, plus a file in a subdirectory, so that removing the tree has to be recursive.
void FakeTree(const fs::path& dir, const char* kind) {
  fs::create_directories(dir / "images");
  WriteText((dir / "CMakeCache.txt").string(), std::string("CMAKE_GENERATOR:INTERNAL=Ninja\nFW_BUILD:STRING=") + kind + "\n");
  WriteText((dir / "images" / "A.so").string(), "x");
}

TEST(FwScript, CleanRemovesOnlyTheTreesItMade) {
  const std::string dir = FreshDir("fw-clean");
  FakeTree(dir + "/b/host", "host");
  FakeTree(dir + "/b/fw", "fw");
  WriteText(dir + "/b/notes.txt", "mine");
  fs::create_directories(dir + "/b/other");
  // A relative FW_BUILD_DIR is taken from the directory fw runs in.
  RunResult r = RunTool(FW_SCRIPT, {"clean"}, dir, {"FW_BUILD_DIR=b"});
  // Both trees go, while the file and the empty directory beside them, which carry no CMake cache,
  // must stay.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/b/host"));
  EXPECT_FALSE(fs::exists(dir + "/b/fw"));
  EXPECT_EQ(ReadText(dir + "/b/notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(dir + "/b/other"));
}

TEST(FwScript, CleanRefusesADirectoryThatIsNotOneOfOurs) {
  const std::string dir = FreshDir("fw-clean-foreign");
  WriteText(dir + "/precious.txt", "keep");
  fs::create_directories(dir + "/host");
  WriteText(dir + "/host/data", "keep too");
  // The directory has a subdirectory called host but no CMake cache in it, so this checks that the
  // name alone is not enough for clean to delete it.
  RunResult r = RunTool(FW_SCRIPT, {"clean"}, dir, {"FW_BUILD_DIR=" + dir});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("does not look like a build directory of ./fw"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir + "/precious.txt"), "keep");
  EXPECT_EQ(ReadText(dir + "/host/data"), "keep too");
}

// One test boots through the script, so that only one build check runs at a time.
TEST(FwScript, BootTakesTheUsersPathsAndKeepsStdoutForTheReport) {
  const std::string dir = FreshDir("fw-boot");
  WriteText(dir + "/m.json", "{\"sb.Revision\": 3}");
  // FW_BUILD_TREES is a string literal that the compiler joins to the text before it.
  const std::string trees = "FW_BUILD_DIR=" FW_BUILD_TREES;
  RunResult r = RunTool(FW_SCRIPT, {"boot", "--machine", "m.json", "--report", "r.json"}, dir, {trees});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir + "/r.json")) << "the report lands in the user's directory";
  // rfind with position 0 can match only at the very start, so this is a prefix test; build output
  // ahead of the report would fail it.
  EXPECT_EQ(r.out.rfind("== Images (boot order) ==", 0), 0u) << "stdout starts with the report:\n" << r.out.substr(0, 300);
  EXPECT_EQ(r.out.find("ninja"), std::string::npos);
  const unsigned cpus = std::thread::hardware_concurrency();
  // RunTool adds to the inherited environment, so an FW_JOBS already set around the tests would
  // change this line.
  EXPECT_NE(r.err.find("building with " + std::to_string(cpus) + " parallel jobs (one per processor)"),
            std::string::npos) << r.err;

  // Two boots with the same settings: byte-identical text and JSON.
  const std::string firstJson = ReadText(dir + "/r.json");
  // Writes over the same r.json, which is why the first run's JSON was read beforehand.
  RunResult again = RunTool(FW_SCRIPT, {"boot", "--machine", "m.json", "--report", "r.json"}, dir, {trees});
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(ReadText(dir + "/r.json"), firstJson);

  RunResult quiet = RunTool(FW_SCRIPT, {"boot", "--quiet"}, dir, {trees, "FW_JOBS=3"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  // Quiet empties stdout only; the build's own message still goes to stderr.
  EXPECT_NE(quiet.err.find("building with 3 parallel jobs (FW_JOBS)"), std::string::npos) << quiet.err;
}

}  // namespace
}  // namespace fwsim::testing
