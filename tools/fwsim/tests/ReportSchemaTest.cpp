// The JSON report for scripts: a schema version, the settings in force, every section present in
// every run with "ran", image state apart from entry status, and the platform-wide sections a
// firmware engineer looks things up in.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "CommandLine.h"
#include "platform/board/SettingsCatalog.h"

namespace fwsim::testing {
namespace {

namespace fs = std::filesystem;

// Boots the simulator quietly and reads the JSON report as a script would. Boot runs the tool in
// the given directory, expects success and returns the parsed report; Image then picks one
// driver's record out of it. The tests compare the settings with the catalog, a full boot with one
// limited by --only, and a boot from a directory that lacks one image, then check the
// platform-wide sections of a default boot.
nlohmann::json Boot(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"boot", "--quiet", "--report", "r.json"});
  RunResult r = RunTool(FW_FWSIM, args, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return nlohmann::json::parse(ReadText(dir + "/r.json"));
}

// The result points into the report, so the report must outlive it and stay unchanged. A name that
// is not listed gives nullptr, which callers assert against before they dereference.
const nlohmann::json* Image(const nlohmann::json& report, const std::string& name) {
  for (auto& image : report["images"]) {
    if (image["name"] == name) return &image;
  }
  return nullptr;
}

TEST(ReportSchema, SchemaVersionAndEverySettingInForce) {
  const std::string dir = FreshDir("schema");
  nlohmann::json report = Boot(dir, {"--set", "sb.Revision=3"});
  EXPECT_EQ(report["schema"], 1);
  // The size is taken from the catalog, so a setting added there but left out of the report fails
  // here.
  ASSERT_EQ(report["settings"].size(), fwp::SettingsCatalog().size());
  // Values are reported as strings, even for a number: "3", not 3.
  EXPECT_EQ(report["settings"]["sb.Revision"], "3") << "the given value";
  EXPECT_EQ(report["settings"]["sb.DeviceEnables"], "0x2EFC") << "the default";
}

TEST(ReportSchema, SectionsThatDidNotRunArePresentWithRanFalse) {
  const std::string dir = FreshDir("ran");
  nlohmann::json full = Boot(dir, {});
  nlohmann::json only = Boot(dir, {"--only", "CpuIoRuntime"});
  // Just the key names are compared, as sets; the contents differ between the two runs, for
  // example in "ran".
  std::set<std::string> fullKeys, onlyKeys;
  for (auto& [key, value] : full.items()) fullKeys.insert(key);
  for (auto& [key, value] : only.items()) onlyKeys.insert(key);
  EXPECT_EQ(onlyKeys, fullKeys) << "the same sections in every run";
  EXPECT_EQ(only["cpu_io"]["ran"], true);
  for (const char* section : {"acpi", "south_bridge", "watchdog", "boot_script", "hii"}) {
    EXPECT_EQ(only[section]["ran"], false) << section;
    EXPECT_EQ(full[section]["ran"], true) << section;
  }
  EXPECT_EQ(only["machine"]["ran"], true) << "the platform's own sections always run";
  // An image left out by --only is still listed as built. The missing status sets it apart from
  // one that ran and returned an error.
  const nlohmann::json* skipped = Image(only, "Pic8259");
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ((*skipped)["state"], "built");
  EXPECT_EQ((*skipped)["ran"], false);
  EXPECT_FALSE(skipped->contains("status")) << "no entry status for an image that did not run";
  const nlohmann::json* ran = Image(only, "CpuIoRuntime");
  ASSERT_NE(ran, nullptr);
  EXPECT_EQ((*ran)["state"], "built");
  EXPECT_EQ((*ran)["ran"], true);
  EXPECT_EQ((*ran)["status"], "EFI_SUCCESS");
}

TEST(ReportSchema, AnImageThatIsNotBuiltIsSaidSoApartFromAnyStatus) {
  const std::string dir = FreshDir("not-built");
  fs::create_directories(dir + "/imgs");
  // Needs FW_IMAGE_DIR set to the directory of built images. All its .so files but Pic8259 are
  // copied, so the boot sees a set with a single image absent.
  for (auto& entry : fs::directory_iterator(std::getenv("FW_IMAGE_DIR"))) {
    if (entry.path().extension() == ".so" && entry.path().stem() != "Pic8259") {
      fs::copy_file(entry.path(), dir + "/imgs/" + entry.path().filename().string());
    }
  }
  nlohmann::json report = Boot(dir, {"--images", "imgs"});
  const nlohmann::json* missing = Image(report, "Pic8259");
  ASSERT_NE(missing, nullptr);
  // Comparing the whole object also proves that nothing else, such as a status, is given for the
  // image.
  EXPECT_EQ(*missing, (nlohmann::json{{"name", "Pic8259"}, {"state", "not built"}, {"ran", false}}));
  EXPECT_EQ(report["legacy_8259"]["ran"], false);
}

TEST(ReportSchema, PlatformSectionsDescribeTheSystem) {
  const std::string dir = FreshDir("platform-sections");
  nlohmann::json r = Boot(dir, {});
  // The range is half open: a page may start at 0x10000000 but not at 0x20000000. Addresses are
  // hex strings in the report, hence the base 16 conversions below.
  const uint64_t ramBase = 0x10000000, ramEnd = 0x20000000;
  ASSERT_FALSE(r["memory_map"]["pages"].empty());
  for (auto& p : r["memory_map"]["pages"]) {
    const uint64_t start = std::stoull(p["start"].get<std::string>(), nullptr, 16);
    EXPECT_GE(start, ramBase);
    EXPECT_LT(start, ramEnd);
  }
  std::set<uint64_t> numbers;
  // insert() reports false for a number already in the set, so a handle listed twice fails here;
  // the set's size must then equal the stated count.
  for (auto& h : r["handles"]["handles"]) EXPECT_TRUE(numbers.insert(h["handle"].get<uint64_t>()).second);
  EXPECT_EQ(numbers.size(), r["handles"]["count"].get<size_t>());

  bool lang = false;
  // Not every variable need have "text"; value() lets those without it count as no match.
  for (auto& v : r["variables"]["variables"]) lang |= v["name"] == "Lang" && v.value("text", "") == "eng";
  EXPECT_TRUE(lang) << r["variables"].dump();

  bool acpi20 = false;
  for (auto& e : r["configuration_table"]["entries"]) {
    // This is the GUID under which the ACPI 2.0 table is published.
    if (e["guid"] == "8868E871-E4F1-11D3-BC22-0080C73C8881") {
      acpi20 = true;
      const uint64_t at = std::stoull(e["table"].get<std::string>(), nullptr, 16);
      EXPECT_GE(at, ramBase);
    }
  }
  EXPECT_TRUE(acpi20);

  ASSERT_FALSE(r["hob_list"]["records"].empty());
  EXPECT_EQ(r["hob_list"]["records"][0]["kind"], "handoff");
  EXPECT_EQ(r["hob_list"]["records"].back()["kind"], "end");

  // Keyed by address, so the order of the functions does not matter. The device number is hex:
  // 00:1B.0 is device 27, function 0, and 00:1F.0 is device 31.
  std::map<std::string, std::string> pci;
  for (auto& f : r["pci"]["functions"]) pci[f["address"]] = f["kind"];
  EXPECT_EQ(pci["00:1B.0"], "HD Audio controller");
  EXPECT_EQ(pci["00:1F.0"], "ISA (LPC) bridge");
}

}  // namespace
}  // namespace fwsim::testing
