/*
 * Keeps settings as text and interprets them only when a reader asks for a type. Parse and
 * LoadFile fill one map, where a later value replaces an earlier one; String, Number and Flag go
 * through Find, which also notes the key as looked up, so that Unused can name what nobody asked
 * for. Catalog limits apply on reading, not on storing, and Problem runs the same readers to turn
 * their exceptions into text.
 */
#include "platform/board/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/board/SettingsCatalog.h"

namespace fwp {

bool Settings::Parse(const std::string& assignment) {
  auto eq = assignment.find('=');
  // The first '=' splits: "a=b=c" gives key a with value "b=c", "a=" gives an empty value, and
  // "=b" is refused because it has no key.
  if (eq == std::string::npos || eq == 0) return false;
  values_[assignment.substr(0, eq)] = assignment.substr(eq + 1);
  return true;
}

bool Settings::LoadFile(const std::string& path, std::string* error) {
  std::error_code ec;
  // Some platforms let a directory be opened as a stream, which would show up later as a JSON
  // error. A missing path falls through to the open below.
  if (std::filesystem::is_directory(path, ec)) {
    *error = path + ": is a directory, not a machine file";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number no type holds
    std::string what = e.what();
    // The library's messages start with a bracketed exception id; the text after "] " is kept.
    if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    *error = path + ": not JSON: " + what;
    return false;
  }
  if (!doc.is_object()) {
    *error = path + ": must be a JSON object of settings, e.g. {\"sb.HdAudio\": false}";
    return false;
  }
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) {
      values_[key] = value.get<std::string>();
    } else if (value.is_boolean()) {
      values_[key] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
      // A JSON number is kept as its text, so 1.5 or -1 loads here and is refused when Number
      // parses it.
      values_[key] = value.dump();
    } else {
      *error = path + ": value of " + key + " must be a string, number or boolean";
      return false;
    }
  }
  return true;
}

const std::string* Settings::Find(const std::string& key) const {
  looked_up_.insert(key);
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

bool Settings::Has(const std::string& key) const { return Find(key) != nullptr; }

std::string Settings::String(const std::string& key, const std::string& fallback) const {
  const std::string* value = Find(key);
  if (value == nullptr) return fallback;
  // The fallback above is returned unchecked, and a key outside the catalog has no limits.
  if (const SettingSpec* spec = FindSetting(key)) {
    if (value->size() > spec->maxLength) {
      throw std::invalid_argument("setting " + key + " is " + std::to_string(value->size()) +
                                  " characters long; its field holds " + std::to_string(spec->maxLength));
    }
    if (!spec->choices.empty() &&
        std::find(spec->choices.begin(), spec->choices.end(), *value) == spec->choices.end()) {
      std::string list;
      for (const std::string& c : spec->choices) list += (list.empty() ? "" : ", ") + c;
      throw std::invalid_argument("setting " + key + " must be one of " + list + ", not '" + *value + "'");
    }
  }
  return *value;
}

uint64_t Settings::Number(const std::string& key, uint64_t fallback) const {
  const std::string* value = Find(key);
  if (value == nullptr) return fallback;
  const uint64_t number = ParseNumber(key, *value);
  if (const SettingSpec* spec = FindSetting(key); spec != nullptr && number > spec->max) {
    char max[24];
    // Limits above 9 are shown in hexadecimal: 31 prints as 0x1F. The longest result, 0x with 16
    // digits and the terminator, takes 19 bytes.
    std::snprintf(max, sizeof max, spec->max > 9 ? "0x%llX" : "%llu", static_cast<unsigned long long>(spec->max));
    throw std::invalid_argument("setting " + key + "=" + *value + " is out of range: 0 to " + max);
  }
  return number;
}

uint64_t Settings::ParseNumber(const std::string& key, const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // Checked before stoull, which would skip leading spaces, accept a sign and stop quietly at the
  // first bad character: "-1" would wrap to the largest value. A bare "0x" fails here on its x.
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
    throw std::invalid_argument("setting " + key + " is not a number: " + text);
  }
  try {
    return std::stoull(digits, nullptr, hex ? 16 : 10);
  } catch (const std::out_of_range&) {
    throw std::invalid_argument("setting " + key + " does not fit in 64 bits: " + text);
  }
}

bool Settings::Flag(const std::string& key, bool fallback) const {
  const std::string* value = Find(key);
  if (value == nullptr) return fallback;
  for (const char* yes : {"1", "true", "yes", "on"}) {
    if (*value == yes) return true;
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    if (*value == no) return false;
  }
  throw std::invalid_argument("setting " + key + " must be true or false (1/0, yes/no, on/off), not '" + *value + "'");
}

std::string Settings::UnknownKey() const {
  // The map is sorted, so the key returned is the first by name, not the first given.
  for (const auto& [key, value] : values_) {
    if (FindSetting(key) == nullptr) return key;
  }
  return {};
}

std::string Settings::Problem(const std::string& key) const {
  const SettingSpec* spec = FindSetting(key);
  if (spec == nullptr || values_.count(key) == 0) return {};
  try {
    switch (spec->kind) {
      case SettingSpec::Kind::Number: Number(key, 0); break;
      case SettingSpec::Kind::Flag: Flag(key, false); break;
      case SettingSpec::Kind::String: String(key, ""); break;
    }
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

std::map<std::string, std::string> Settings::InForce() const {
  std::map<std::string, std::string> out;
  for (const SettingSpec& spec : SettingsCatalog()) {
    // Reads the map directly, so that a report does not mark keys as looked up.
    auto it = values_.find(spec.key);
    out[spec.key] = it == values_.end() ? spec.defaultText : it->second;
  }
  return out;
}

std::vector<std::string> Settings::Unused() const {
  std::vector<std::string> unused;
  for (const auto& [key, value] : values_) {
    if (looked_up_.count(key) == 0) unused.push_back(key);
  }
  return unused;
}

}  // namespace fwp
