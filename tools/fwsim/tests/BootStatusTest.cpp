// The exit status of a boot, so that scripts can gate on it: 0 only when every image that ran
// returned its expected status and nothing unexpected happened. Every catalogued machine setting
// (the list in fwsim boot --help) at a value other than its default boots without a crash and
// gives the status that describes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "CommandLine.h"
#include "platform/board/SettingsCatalog.h"

namespace fwsim::testing {
namespace {

// The settings whose example value gives a status other than 0, and why.
const std::map<std::string, int> kNonZero = {
    {"sb.HdAudio", 4},        // no controller at 27.0: the driver's reads of its window reach nothing
    {"wd.RunSeconds", 3},     // running on past the watchdog's timeout resets the machine
    {"smbios.Provider", 1},   // without its provider the SMBIOS policy loader's entry fails
    {"legacy.Source", 1},     // without the hand-off table source the key table hand-off's entry fails
};

class EverySetting : public ::testing::TestWithParam<fwp::SettingSpec> {};

TEST_P(EverySetting, BootsWithoutACrashAndExitsAsDocumented) {
  const fwp::SettingSpec& spec = GetParam();
  const std::string dir = FreshDir("setting");
  const std::string assignment = spec.key + "=" + spec.example;
  RunResult r = RunTool(FW_FWSIM, {"boot", "--set", assignment}, dir);
  EXPECT_EQ(r.signal, 0) << assignment;
  auto expected = kNonZero.find(spec.key);
  EXPECT_EQ(r.exitCode, expected == kNonZero.end() ? 0 : expected->second) << assignment << "\n" << r.err;
  EXPECT_NE(r.out.find("== Images (boot order) =="), std::string::npos) << "the report is printed";
}

INSTANTIATE_TEST_SUITE_P(Catalog, EverySetting, ::testing::ValuesIn(fwp::SettingsCatalog()),
                         [](const ::testing::TestParamInfo<fwp::SettingSpec>& info) {
                           std::string name;
                           for (char c : info.param.key) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(BootStatus, TheDefaultBootExitsZeroWithNothingOnStderr) {
  const std::string dir = FreshDir("default");
  RunResult r = RunTool(FW_FWSIM, {"boot"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("every memory access was claimed"), std::string::npos);
}

TEST(BootStatus, UnclaimedAccessesAreReportedAndGiveTheirOwnStatus) {
  const std::string dir = FreshDir("unclaimed");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--set", "sb.HdAudio=false", "--report", "r.json"}, dir);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.out.find("unclaimed MMIO read at 0xC0000008 (32-bit, read as all ones)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("reached addresses nothing claims"), std::string::npos) << r.err;
  nlohmann::json report = nlohmann::json::parse(ReadText(dir + "/r.json"));
  ASSERT_FALSE(report["machine"]["unclaimed"].empty());
  EXPECT_EQ(report["machine"]["unclaimed"][0]["value"], "0xFFFFFFFF");
}

TEST(BootStatus, QuietPrintsNothingOnStdout) {
  const std::string dir = FreshDir("quiet");
  RunResult ok = RunTool(FW_FWSIM, {"boot", "--quiet"}, dir);
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "");
  RunResult rendered = RunTool(FW_FWSIM, {"boot", "--quiet", "--render-text", "Hi", "--png", "hi.png"}, dir);
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  EXPECT_EQ(rendered.out, "") << "what the options wrote is said on stderr";
  EXPECT_EQ(ReadText(dir + "/hi.png").substr(1, 3), "PNG");
  RunResult failing = RunTool(FW_FWSIM, {"boot", "--quiet", "--set", "smbios.Provider=false"}, dir);
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_NE(failing.err.find("image SmbiosPolicyLoader returned EFI_NOT_FOUND"), std::string::npos) << failing.err;
}

}  // namespace
}  // namespace fwsim::testing
