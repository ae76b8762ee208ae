// What an engineer would otherwise look up, decoded in the report: status codes by name, the
// south bridge's DeviceEnables by function, why HD Audio was turned off, a busy platform
// controller, each ACPI table's own revision, and which --acpi-dump files are RSDPs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

// Boots the simulator from its command line and checks that the JSON report and the printed text
// give decoded facts in words. BootWith runs the tool in a fresh directory and hands back the run
// and the parsed report as one Boot, so a test can look for one fact in both forms. Tests provoke
// a condition with --set, and several also boot with the defaults to show that the wording depends
// on it. The ACPI dump test calls RunTool directly, since it looks at stderr and the dumped files
// instead of a report.
struct Boot {
  RunResult run;
  nlohmann::json report;
};

// The common options go in front of the caller's, so args holds just what differs. A wrong exit
// code does not stop the helper: the report is still parsed, and parse throws if the text is not
// valid JSON.
Boot BootWith(const std::string& name, std::vector<std::string> args, int expectedExit = 0) {
  const std::string dir = FreshDir(name);
  args.insert(args.begin(), {"boot", "--report", "r.json"});
  Boot b{RunTool(FW_FWSIM, args, dir), {}};
  EXPECT_EQ(b.run.exitCode, expectedExit) << b.run.err;
  b.report = nlohmann::json::parse(ReadText(dir + "/r.json"));
  return b;
}

TEST(ReportDecoding, StatusCodesByName) {
  // The run is expected to end with exit code 3 and still leave a complete report.
  Boot b = BootWith("codes", {"--set", "wd.RunSeconds=400"}, 3);
  bool expired = false;
  for (auto& r : b.report["status_codes"]) {
    if (r["value"] == "0x00011003") {
      expired = true;
      EXPECT_EQ(r["kind"], "error (minor)");
      EXPECT_EQ(r["meaning"], "computing unit / host processor: timer expired");
    }
  }
  // The checks in the loop run only when the code is found, so without this flag a report lacking
  // it would pass.
  EXPECT_TRUE(expired);
  EXPECT_NE(b.run.out.find("error (minor), computing unit / host processor: timer expired (type 0x40000002"),
            std::string::npos);
}

TEST(ReportDecoding, DeviceEnablesAsFunctionsOnAndOff) {
  Boot def = BootWith("enables-default", {});
  // The JSON comparison is exact: a missing, extra or reordered function fails it.
  EXPECT_EQ(def.report["south_bridge"]["device_functions"]["off"], (nlohmann::json{"26.0", "29.2", "30.2"}));
  EXPECT_NE(def.run.out.find("DeviceEnables: on 27.0 28.0 28.1 29.0 29.1 29.7 30.0 30.1 31.0 decode; off 26.0 29.2 30.2"),
            std::string::npos);
  // 0x3E turns on 26.0, which the default leaves off, so the lists must follow the setting.
  Boot few = BootWith("enables-few", {"--set", "sb.DeviceEnables=0x3E"});
  EXPECT_EQ(few.report["south_bridge"]["device_functions"]["on"], (nlohmann::json{"26.0", "27.0", "28.0", "28.1"}));
}

TEST(ReportDecoding, WhyHdAudioWasTurnedOff) {
  struct Case {
    const char* setting;
    const char* why;
  };
  for (const Case& c : {Case{"sb.CrstStuck=true", "the link stayed in reset: CRST read 0 in all"},
                        Case{"sb.Codecs=none", "no codec answered on inputs 0-2"}}) {
    Boot b = BootWith("hda", {"--set", c.setting});
    const nlohmann::json& hda = b.report["south_bridge"]["hd_audio"];
    EXPECT_EQ(hda["function"], "turned off") << c.setting;
    // value() gives an empty string when "why" is absent, so the test fails with the section
    // dumped instead of on a missing key.
    EXPECT_NE(hda.value("why", "").find(c.why), std::string::npos) << c.setting << ": " << hda.dump();
    EXPECT_NE(b.run.out.find(std::string("27.0 turned off: ") + c.why), std::string::npos) << c.setting;
  }
  Boot stuck = BootWith("hda-stuck", {"--set", "sb.CrstStuck=true"});
  EXPECT_NE(stuck.report["south_bridge"]["hd_audio"]["why"].get<std::string>().find("EFI_TIMEOUT"), std::string::npos);
  Boot fine = BootWith("hda-fine", {});
  EXPECT_EQ(fine.report["south_bridge"]["hd_audio"]["function"], "kept, codecs configured");
  // For a function that was kept the key is absent altogether, not present and empty.
  EXPECT_FALSE(fine.report["south_bridge"]["hd_audio"].contains("why"));
}

TEST(ReportDecoding, ABusyPlatformControllerGetsNoByte) {
  Boot b = BootWith("busy", {"--set", "sb.PlatformCtlStuck=true"});
  EXPECT_TRUE(b.report["south_bridge"]["port_writes"].empty());
  EXPECT_NE(b.run.out.find("platform controller: busy, no byte sent"), std::string::npos);
  // The default boot must lack the phrase, which ties it to the stuck controller.
  Boot idle = BootWith("idle", {});
  EXPECT_EQ(idle.run.out.find("no byte sent"), std::string::npos);
}

TEST(ReportDecoding, AcpiTablesShowTheirOwnRevisionBesideTheVersionMask) {
  Boot b = BootWith("acpi-rev", {});
  std::vector<unsigned> fadtRevisions;
  for (auto& t : b.report["acpi"]["tables"]) {
    ASSERT_TRUE(t.contains("revision")) << t.dump();
    if (t["signature"] == "FACP") fadtRevisions.push_back(t["revision"].get<unsigned>());
  }
  // Asserted, not expected, because the next line indexes both elements. The report must list the
  // lower revision first.
  ASSERT_EQ(fadtRevisions.size(), 2u);
  EXPECT_LT(fadtRevisions[0], fadtRevisions[1]) << "the 1.0 FADT and the 2.0 one differ in revision";
  EXPECT_NE(b.run.out.find("handle  signature  rev  length"), std::string::npos);
}

TEST(ReportDecoding, AcpiDumpSaysWhichFilesAreRsdps) {
  const std::string dir = FreshDir("acpi-dump");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--quiet", "--acpi-dump", "tables"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "") << "--quiet keeps stdout empty";
  EXPECT_NE(r.err.find("rsdp-1.0.dat and rsdp-2.0.dat are the RSDPs"), std::string::npos) << r.err;
  // The signature is eight characters long, its trailing space included.
  EXPECT_EQ(ReadText(dir + "/tables/rsdp-2.0.dat").substr(0, 8), "RSD PTR ");
}

}  // namespace
}  // namespace fwsim::testing
