#include "platform/board/Settings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace fwp {

bool Settings::Parse(const std::string& assignment) {
  auto eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  values_[assignment.substr(0, eq)] = assignment.substr(eq + 1);
  return true;
}

bool Settings::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) {
    *error = path + " is not a JSON object";
    return false;
  }
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) {
      values_[key] = value.get<std::string>();
    } else if (value.is_boolean()) {
      values_[key] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
      values_[key] = value.dump();
    } else {
      *error = path + ": value of " + key + " must be a string, number or boolean";
      return false;
    }
  }
  return true;
}

std::string Settings::String(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

uint64_t Settings::Number(const std::string& key, uint64_t fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  try {
    size_t used = 0;
    uint64_t v = std::stoull(it->second, &used, 0);
    if (used != it->second.size()) throw std::invalid_argument(key);
    return v;
  } catch (const std::exception&) {
    throw std::invalid_argument("setting " + key + " is not a number: " + it->second);
  }
}

bool Settings::Flag(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  return it->second == "1" || it->second == "true" || it->second == "yes" || it->second == "on";
}

}  // namespace fwp
