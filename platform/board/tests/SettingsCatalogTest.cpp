// The settings catalog is the list of what the board reads: a default boot looks up exactly the
// catalogued keys, and values outside a setting's range, kind or choices are refused by name.
#include <gtest/gtest.h>

#include <set>

#include "platform/board/SettingsCatalog.h"
#include "platform/board/SystemBoot.h"

namespace fwp {
namespace {

// An empty Settings keeps every recorded lookup down to what the boot itself asks for. The key
// sets are compared both ways: the first loop catches code reading a key the catalog lacks, the
// second a catalogued key that no component reads during Run.
TEST(SettingsCatalog, ADefaultBootReadsExactlyTheCataloguedKeys) {
  Platform platform;
  SystemBoot boot(platform, Settings{});
  boot.Run();
  const std::set<std::string>& read = boot.Config().LookedUp();
  for (const std::string& key : read) EXPECT_NE(FindSetting(key), nullptr) << key << " is read but not catalogued";
  for (const std::string& key : SettingKeys()) EXPECT_EQ(read.count(key), 1u) << key << " is catalogued but never read";
}

// An example equal to the default would show nothing when tried, so each one has to pass the
// setting's own check and also differ from the default text.
TEST(SettingsCatalog, EveryExampleIsAcceptedAndDiffersFromTheDefault) {
  for (const SettingSpec& spec : SettingsCatalog()) {
    Settings s;
    s.Set(spec.key, spec.example);
    EXPECT_EQ(s.Problem(spec.key), "") << spec.key;
    EXPECT_NE(spec.example, spec.defaultText) << spec.key;
  }
}

TEST(SettingsCatalog, ValuesOutsideTheRangeKindOrChoicesAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  // An empty message marks a value that must be accepted. Several refused values are paired with
  // one at the limit: 24 characters fail where 23 pass, and 0x12345 fails where 0xFFFF passes.
  const Case cases[] = {
      {"pic.PowerOnMask", "0x12345", "setting pic.PowerOnMask=0x12345 is out of range: 0 to 0xFFFF"},
      {"pic.PowerOnMask", "0xFFFF", ""},
      {"pci.LanIrq", "0x200", "setting pci.LanIrq=0x200 is out of range: 0 to 0xFF"},
      {"pci.LanIrq", "255", ""},
      {"vga.Device", "32", "out of range: 0 to 0x1F"},
      {"smbios.Manufacturer", "ABCDEFGHIJKLMNOPQRSTUVWX", "is 24 characters long; its field holds 23"},
      {"smbios.Manufacturer", "ABCDEFGHIJKLMNOPQRSTUVW", ""},
      {"acpi.LegacyBios", "later", "must be one of present, late, absent, not 'later'"},
      {"sb.HdAudio", "maybe", "must be true or false"},
      {"sb.Revision", "-1", "is not a number"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Set(c.key, c.value);
    const std::string problem = s.Problem(c.key);
    if (*c.message == 0) {
      EXPECT_EQ(problem, "") << c.key << "=" << c.value;
    } else {
      // The expected text is searched for within the problem, so a case may give only the part of
      // the message that matters to it.
      EXPECT_NE(problem.find(c.message), std::string::npos) << c.key << "=" << c.value << ": " << problem;
    }
  }
}

TEST(SettingsCatalog, UnknownKeysAndTheSettingsInForce) {
  Settings s;
  s.Set("sb.Revision", "3");
  EXPECT_EQ(s.UnknownKey(), "");
  // Set takes the misspelt key without complaint; it is UnknownKey that reports it afterwards.
  s.Set("sb.HdAudo", "0");
  EXPECT_EQ(s.UnknownKey(), "sb.HdAudo");
  const auto inForce = s.InForce();
  EXPECT_EQ(inForce.at("sb.Revision"), "3");
  EXPECT_EQ(inForce.at("sb.DeviceEnables"), "0x2EFC");
  // The misspelt key is still set here, yet it adds no entry: the settings in force are one per
  // catalogued key, with defaults such as 0x2EFC filled in for those not set.
  EXPECT_EQ(inForce.size(), SettingsCatalog().size());
}

}  // namespace
}  // namespace fwp
