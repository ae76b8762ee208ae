// The exit status of a boot, so that scripts can gate on it: 0 only when every image that ran
// returned its expected status and nothing unexpected happened. Every documented machine setting
// at a value other than its default boots without a crash and gives the status that describes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

struct SettingCase {
  const char* assignment;
  int exitCode;
};

class EverySetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(EverySetting, BootsWithoutACrashAndExitsAsDocumented) {
  const SettingCase& c = GetParam();
  const std::string dir = FreshDir("setting");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--set", c.assignment}, dir);
  EXPECT_EQ(r.signal, 0) << c.assignment;
  EXPECT_EQ(r.exitCode, c.exitCode) << c.assignment << "\n" << r.err;
  EXPECT_NE(r.out.find("== Images (boot order) =="), std::string::npos) << "the report is printed";
  EXPECT_EQ(r.err.find("no part of the machine reads"), std::string::npos) << r.err;
}

std::string SettingName(const ::testing::TestParamInfo<SettingCase>& info) {
  std::string name;
  for (const char* p = info.param.assignment; *p != 0; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    All, EverySetting,
    ::testing::Values(SettingCase{"sb.DeviceEnables=0x3F", 0}, SettingCase{"sb.Revision=3", 0},
                      SettingCase{"sb.Codecs=none", 0}, SettingCase{"sb.Codecs=0:0x10EC0880,1:0x11060397", 0},
                      SettingCase{"sb.HdaOptions=0", 0}, SettingCase{"sb.TrafficClass=9", 0},
                      SettingCase{"sb.MiscOptions=1", 0}, SettingCase{"sb.VerbTables=false", 0},
                      SettingCase{"sb.Policy=false", 0},
                      // No controller at 27.0: the driver's reads of its window reach nothing.
                      SettingCase{"sb.HdAudio=false", 4}, SettingCase{"sb.CrstDelayUs=1000", 0},
                      SettingCase{"sb.CrstStuck=true", 0}, SettingCase{"sb.PlatformCtlStuck=true", 0},
                      SettingCase{"pci.Lan=false", 0}, SettingCase{"pci.LanIrq=5", 0}, SettingCase{"wd.Timeout=0", 0},
                      SettingCase{"wd.Handler=false", 0},
                      // Running on past the watchdog's timeout resets the machine.
                      SettingCase{"wd.RunSeconds=400", 3}, SettingCase{"pic.PowerOnMask=0xFFFF", 0},
                      SettingCase{"mem.ConfigHob=false", 0}, SettingCase{"mem.TotalMb=1024", 0},
                      // Without its provider the SMBIOS policy loader's entry fails.
                      SettingCase{"smbios.Provider=false", 1}, SettingCase{"smbios.Manufacturer=Maker", 0},
                      SettingCase{"smbios.Product=Box", 0}, SettingCase{"legacy.EbdaSegment=0", 0},
                      // Without the hand-off table source the key table hand-off's entry fails.
                      SettingCase{"legacy.Source=false", 1}, SettingCase{"legacy.KeyTable=01:1", 0},
                      SettingCase{"legacy.Mailbox=5", 0}, SettingCase{"acpi.LegacyBios=late", 0},
                      SettingCase{"acpi.LegacyBios=absent", 0}, SettingCase{"acpi.Publish=0x2", 0},
                      SettingCase{"acpi.S3Save=false", 0}, SettingCase{"sec.PolicyOverride=true", 0},
                      SettingCase{"hii.Package=false", 0}, SettingCase{"hii.SetupVariable=false", 0},
                      SettingCase{"hub.Producers=false", 0}, SettingCase{"hub.Message=hello", 0},
                      SettingCase{"serial.Com1=false", 0}, SettingCase{"serial.Com2=false", 0},
                      SettingCase{"serial.Com1HotPlug=true", 0}, SettingCase{"serial.Com2HotPlug=true", 0}),
    SettingName);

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
  RunResult failing = RunTool(FW_FWSIM, {"boot", "--quiet", "--set", "smbios.Provider=false"}, dir);
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_NE(failing.err.find("image SmbiosPolicyLoader returned EFI_NOT_FOUND"), std::string::npos) << failing.err;
}

}  // namespace
}  // namespace fwsim::testing
