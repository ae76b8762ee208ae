// Two boots with the same settings give byte-identical text and JSON reports: handles are shown
// by their number, and the memory the platform gives out lies at fixed addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

// Runs the tool twice with the same settings and compares exit code, text and JSON, then checks
// separately that handles appear as small numbers. The parameter is a list of name=value settings,
// passed to both runs through --set.
class ReportStability : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ReportStability, TwoBootsGiveTheSameReports) {
  const std::string dir = FreshDir("stable");
  // The report names differ so that the second run does not overwrite the first one's file.
  std::vector<std::string> a{"boot", "--report", "a.json"}, b{"boot", "--report", "b.json"};
  for (const std::string& s : GetParam()) {
    a.insert(a.end(), {"--set", s});
    b.insert(b.end(), {"--set", s});
  }
  RunResult first = RunTool(FW_FWSIM, a, dir);
  RunResult second = RunTool(FW_FWSIM, b, dir);
  // Exit codes are compared with each other, not with 0, because a setting such as
  // wd.RunSeconds=400 ends the run with an error code.
  ASSERT_EQ(first.signal, 0);
  EXPECT_EQ(first.exitCode, second.exitCode);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(ReadText(dir + "/a.json"), ReadText(dir + "/b.json"));
  // Two empty outputs would also compare equal.
  EXPECT_FALSE(first.out.empty());
}

// The empty list boots with the defaults; the last one applies two settings together.
INSTANTIATE_TEST_SUITE_P(Settings, ReportStability,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"sb.HdAudio=false"},
                                           std::vector<std::string>{"wd.RunSeconds=400"},
                                           std::vector<std::string>{"acpi.LegacyBios=late", "pci.Lan=false"}));

TEST(ReportHandles, HandlesAreShownByTheirNumbers) {
  const std::string dir = FreshDir("handles");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--report", "r.json"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::regex_search(r.out, std::regex("handle 0x"))) << "no handle is shown by its host address";
  nlohmann::json report = nlohmann::json::parse(ReadText(dir + "/r.json"));
  size_t seen = 0;
  for (auto& image : report["images"]) {
    if (!image.contains("protocols")) continue;
    for (auto& p : image["protocols"]) {
      ASSERT_TRUE(p["handle"].is_number_unsigned()) << p.dump();
      EXPECT_GT(p["handle"].get<uint64_t>(), 0u);
      // The upper bound tells a handle number from a host address, which would be far larger.
      EXPECT_LT(p["handle"].get<uint64_t>(), 1000u);
      ++seen;
    }
  }
  // Images without protocols are skipped, so this makes sure the loop really checked some handles.
  EXPECT_GT(seen, 10u);
}

}  // namespace
}  // namespace fwsim::testing
