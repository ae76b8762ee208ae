// Every machine setting the board reads, with its kind, default, accepted range and a value
// other than the default: the one list fwsim checks --set and --machine against before it boots,
// prints in its help and reports as the settings in force. A board component that reads a new
// key adds it here (a test boots the default machine and compares the keys read with this list).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace fwp {

struct SettingSpec {
  enum class Kind { Number, Flag, String };
  std::string key;
  Kind kind = Kind::Flag;
  std::string defaultText;  // as shown; "none" for a setting that is absent by default
  std::string help;
  std::string example;  // an accepted value other than the default
  uint64_t max = std::numeric_limits<uint64_t>::max();  // numbers: the largest accepted
  size_t maxLength = std::numeric_limits<size_t>::max();  // strings: the longest accepted
  std::vector<std::string> choices;                       // strings: the accepted words, if listed
};

const std::vector<SettingSpec>& SettingsCatalog();
const SettingSpec* FindSetting(const std::string& key);
std::vector<std::string> SettingKeys();
// The catalog as lines for a help text: "  key  default  help".
std::string SettingsHelp();

}  // namespace fwp
