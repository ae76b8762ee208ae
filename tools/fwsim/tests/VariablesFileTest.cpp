// The --variables file is the user's data: a file that does not parse or validate is refused
// and left byte for byte as it was; every entry of a good file survives the boot; the file is
// written in the hex form and the older form of one number per byte is still read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

// Boots with --variables and checks what becomes of the file. A table of malformed files drives
// the refusal test, which expects one error line, no boot output and unchanged contents. The other
// tests cover a good file carried through two boots, a file that does not exist yet, and a
// directory the user cannot write. Entry and the tests that follow a variable through a boot use
// the same name, "Kept", and this GUID.
constexpr const char* kGuid = "5B1B31A1-9562-11D2-8E3F-00A0C969723B";

// Builds a file of one variable. The fields are pasted in as raw JSON text, so a case can pass
// wrong types or unknown keys; they must not be empty or start with a comma, as one is already
// written before them.
std::string Entry(const std::string& fields) { return "[{\"name\": \"Kept\", \"guid\": \"" + std::string(kGuid) + "\", " + fields + "}]"; }

// The two entries differ in data, 01 against 02, so the repeat lies in name and GUID alone. This
// string must stay above kBadFiles, which copies it: globals in one file are initialized from top
// to bottom.
const std::string kRepeated = "[{\"name\": \"Kept\", \"guid\": \"" + std::string(kGuid) +
                              "\", \"attributes\": 7, \"data\": \"01\"}, {\"name\": \"Kept\", \"guid\": \"" +
                              std::string(kGuid) + "\", \"attributes\": 7, \"data\": \"02\"}]";

// The name serves as both the directory and the test name, so it must be unique and hold just
// letters, digits or underscores. The message is a part of the expected error line, not the whole.
struct BadFile {
  const char* name;
  std::string contents;
  const char* message;
};

class RefusedVariablesFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedVariablesFile, IsLeftUntouchedAndNothingBoots) {
  const BadFile& c = GetParam();
  const std::string dir = FreshDir(c.name);
  WriteText(dir + "/v.json", c.contents);
  RunResult r = RunTool(FW_FWSIM, {"boot", "--variables", "v.json"}, dir);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "");
  // A single line means the first problem ends the check, with no further errors after it.
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("--variables v.json: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir + "/v.json"), c.contents) << "the user's file is kept as it was";
}

// Attributes are the UEFI bits NON_VOLATILE 1, BOOTSERVICE_ACCESS 2 and RUNTIME_ACCESS 4. So 7 is
// valid, 15 adds an unknown 8, 6 lacks the 1, and 5 has 4 without 2. "Truncated" keeps 40
// characters, which ends inside the GUID after 5B1B31A1-9562, and the parser complains at column
// 41, one past the end. Entry, byte and character positions in the messages count from 0: in "01
// 0G" the G is character 4, and in [1, 300] the 300 is byte 1.
const BadFile kBadFiles[] = {
        BadFile{"Truncated", Entry("\"attributes\": 7, \"data\": \"01 02\"").substr(0, 40),
                "not JSON: parse error at line 1, column 41"},
        BadFile{"Empty", "", "not JSON: parse error at line 1, column 1"},
        BadFile{"NotJson", "Lang=eng\n", "not JSON: parse error"},
        BadFile{"WrongShape", "{\"Lang\": \"eng\"}", "must be a JSON array of variables"},
        BadFile{"BadGuid", "[{\"name\": \"Kept\", \"guid\": \"not-a-guid\", \"attributes\": 7, \"data\": \"01\"}]",
                "entry 0 (\"Kept\") needs \"guid\""},
        BadFile{"ByteOutOfRange", Entry("\"attributes\": 7, \"data\": [1, 300]"),
                "byte 1 of data is 300, not a number from 0 to 255"},
        BadFile{"NegativeByte", Entry("\"attributes\": 7, \"data\": [-1]"), "byte 0 of data is -1"},
        BadFile{"NegativeAttributes", Entry("\"attributes\": -1, \"data\": \"01\""), "needs \"attributes\", a number"},
        BadFile{"UnknownAttributeBits", Entry("\"attributes\": 15, \"data\": \"01\""), "attributes 15 has bits other than 0x7"},
        BadFile{"VolatileEntry", Entry("\"attributes\": 6, \"data\": \"01\""), "attributes 6 lack NON_VOLATILE"},
        BadFile{"RuntimeWithoutBootService", Entry("\"attributes\": 5, \"data\": \"01\""),
                "have RUNTIME_ACCESS without BOOTSERVICE_ACCESS"},
        BadFile{"BadHex", Entry("\"attributes\": 7, \"data\": \"01 0G\""), "data is not hex byte pairs (at character 4)"},
        BadFile{"NoData", Entry("\"attributes\": 7, \"data\": \"\""), "has no data"},
        BadFile{"UnknownField", Entry("\"attributes\": 7, \"data\": \"01\", \"size\": 1"), "unknown field \"size\""},
        BadFile{"RepeatedEntry", kRepeated, "entry 1 (\"Kept\") repeats a name and GUID"}};

// The lambda names tests after their case, so a failure shows "BadGuid" instead of an index.
INSTANTIATE_TEST_SUITE_P(
    All, RefusedVariablesFile, ::testing::ValuesIn(kBadFiles),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// Returns a copy of the first entry with this name, whatever its GUID. The nullptr becomes a JSON
// null, so callers test is_null().
nlohmann::json FindEntry(const nlohmann::json& file, const std::string& name) {
  for (auto& e : file) {
    if (e["name"] == name) return e;
  }
  return nullptr;
}

TEST(VariablesFile, OlderFormIsReadEveryEntryIsKeptAndTheHexFormIsWritten) {
  const std::string dir = FreshDir("old-form");
  // The older form gives decimal numbers: [1, 2, 255] must come back as "01 02 FF".
  WriteText(dir + "/v.json", "[{\"name\": \"Kept\", \"guid\": \"" + std::string(kGuid) +
                                 "\", \"attributes\": 7, \"data\": [1, 2, 255]}]");
  RunResult first = RunTool(FW_FWSIM, {"boot", "--quiet", "--variables", "v.json"}, dir);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  nlohmann::json saved = nlohmann::json::parse(ReadText(dir + "/v.json"));
  nlohmann::json kept = FindEntry(saved, "Kept");
  ASSERT_FALSE(kept.is_null()) << "an entry no driver touches stays in the file";
  EXPECT_EQ(kept["guid"], kGuid);
  EXPECT_EQ(kept["attributes"], 7);
  EXPECT_EQ(kept["data"], "01 02 FF");
  EXPECT_FALSE(FindEntry(saved, "Lang").is_null()) << "the drivers' own variables are saved beside it";

  // The second boot is compared with the saved file, not the original, because the first boot
  // changes the form and adds the drivers' variables.
  const std::string once = ReadText(dir + "/v.json");
  RunResult second = RunTool(FW_FWSIM, {"boot", "--quiet", "--variables", "v.json"}, dir);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(ReadText(dir + "/v.json"), once) << "a second boot from the saved file saves the same file";
  // Looks through the directory, since a leftover temporary file would not show in v.json itself.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file is left";
  }
}

TEST(VariablesFile, AMissingFileIsCreated) {
  const std::string dir = FreshDir("created");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--quiet", "--variables", "new.json"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A missing file is no error, unlike an empty one, which is refused as not JSON.
  EXPECT_TRUE(nlohmann::json::parse(ReadText(dir + "/new.json")).is_array());
}

}  // namespace
}  // namespace fwsim::testing

namespace fwsim::testing {
namespace {

// A user who cannot write the file's directory is told so before the boot, and the file stays.
TEST(VariablesFile, ADirectoryTheUserCannotWriteIsRefusedBeforeTheBoot) {
  // Switching to another user takes root, and setpriv does the switching; without either the test
  // is skipped, not failed.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string dir = FreshDir("unwritable");
  // This is mode 0755: other users can enter and list the directory but cannot create files in it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
  const std::string contents = "[{\"name\": \"Kept\", \"guid\": \"" + std::string(kGuid) +
                               "\", \"attributes\": 7, \"data\": \"01\"}]\n";
  WriteText(dir + "/v.json", contents);
  // Clearing the supplementary groups as well as changing user and group leaves the tool none of
  // root's group rights. It runs inside the directory, which is why the message below calls it
  // ".".
  RunResult r = RunTool("/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", FW_FWSIM, "boot", "--variables", "v.json"},
                        dir);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--variables v.json: its directory . is not writable"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir + "/v.json"), contents);
}

}  // namespace
}  // namespace fwsim::testing
