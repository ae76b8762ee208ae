// Machine settings for the simulator and tests: "key=value" pairs given on the command line
// (--set) or in a JSON machine file, read by the board components that own each key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  std::string String(const std::string& key, const std::string& fallback) const;
  // Decimal or 0x-prefixed hexadecimal; the fallback when absent. Throws std::invalid_argument
  // with the key's name when the value is not a number.
  uint64_t Number(const std::string& key, uint64_t fallback) const;
  bool Flag(const std::string& key, bool fallback) const;
  const std::map<std::string, std::string>& All() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace fwp
