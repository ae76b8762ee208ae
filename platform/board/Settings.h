// Machine settings for the simulator and tests: "key=value" pairs given on the command line
// (--set) or in a JSON machine file, read by the board components that own each key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fwp {

class Settings {
 public:
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  // "key=value"; false when there is no '='.
  bool Parse(const std::string& assignment);
  // A JSON object of keys to strings, numbers or booleans; false when it cannot be read.
  bool LoadFile(const std::string& path, std::string* error);

  bool Has(const std::string& key) const;
  std::string String(const std::string& key, const std::string& fallback) const;
  // Decimal (a leading 0 does not make it octal) or 0x-prefixed hexadecimal, without sign or
  // spaces; the fallback when absent. Throws std::invalid_argument with the key's name when the
  // value is not such a number or does not fit in 64 bits.
  uint64_t Number(const std::string& key, uint64_t fallback) const;
  // The same rules for a number that is one field of a setting's value (`key` names the setting
  // in the error).
  static uint64_t ParseNumber(const std::string& key, const std::string& text);
  // 1/true/yes/on or 0/false/no/off; the fallback when absent. Throws std::invalid_argument with
  // the key's name for any other word, so that a mistyped value is not taken as "off".
  bool Flag(const std::string& key, bool fallback) const;
  const std::map<std::string, std::string>& All() const { return values_; }
  // The keys that were set but never looked up: settings no part of the machine knows, usually
  // a mistyped name.
  std::vector<std::string> Unused() const;
  // Every key some part of the machine looked up, set or not.
  const std::set<std::string>& LookedUp() const { return looked_up_; }

  // Checks against the settings catalog (SettingsCatalog.h), before a boot: the first given key
  // the catalog does not know (empty when all are known), and why a given value is refused
  // (wrong kind, out of range, too long, not one of the choices; empty when it is accepted).
  std::string UnknownKey() const;
  std::string Problem(const std::string& key) const;
  // Every catalogued setting with the value in force: the given one or the default.
  std::map<std::string, std::string> InForce() const;

 private:
  const std::string* Find(const std::string& key) const;

  std::map<std::string, std::string> values_;
  mutable std::set<std::string> looked_up_;
};

}  // namespace fwp
