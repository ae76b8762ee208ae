#include "platform/core/Variables.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/GuidNames.h"

namespace fwp {

VariableStore::Key VariableStore::MakeKey(const std::u16string& name, const EFI_GUID& guid) {
  return {name, std::string(reinterpret_cast<const char*>(&guid), sizeof guid)};
}

EFI_STATUS VariableStore::Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                              VOID* data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.find(MakeKey(name, *guid));
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Variable& v = it->second;
  if (*dataSize < v.data.size()) {
    *dataSize = static_cast<UINTN>(v.data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *dataSize = static_cast<UINTN>(v.data.size());
  if (attributes != nullptr) *attributes = v.attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  if (name[0] != 0) {
    it = vars_.find(MakeKey(name, *guid));
    if (it == vars_.end()) return EFI_NOT_FOUND;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  UINTN needed = static_cast<UINTN>((it->second.name.size() + 1) * 2);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->second.name.c_str(), needed);
  *guid = it->second.guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                              const VOID* data) {
  if (name == nullptr || name[0] == 0 || guid == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 known = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((attributes & ~known) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  Key key = MakeKey(name, *guid);
  auto it = vars_.find(key);
  if (dataSize == 0 || attributes == 0) {
    if (it == vars_.end()) return EFI_NOT_FOUND;
    vars_.erase(it);
    ++writes_;
    return EFI_SUCCESS;
  }
  // An existing variable keeps its attributes: rewriting it with others is refused.
  if (it != vars_.end() && it->second.attributes != attributes) return EFI_INVALID_PARAMETER;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  vars_[key] = {name, *guid, attributes, std::vector<uint8_t>(bytes, bytes + dataSize)};
  ++writes_;
  return EFI_SUCCESS;
}

void VariableStore::Put(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data) {
  vars_[MakeKey(name, guid)] = {name, guid, attributes, std::move(data)};
}

std::optional<Variable> VariableStore::Find(const std::u16string& name, const EFI_GUID& guid) const {
  auto it = vars_.find(MakeKey(name, guid));
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  for (auto& [key, v] : vars_) out.push_back(v);
  return out;
}

void VariableStore::LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return;
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_array()) return;
  for (auto& item : doc) {
    auto guid = ParseGuid(item.value("guid", ""));
    if (!guid) continue;
    std::vector<uint8_t> data = item.value("data", std::vector<uint8_t>{});
    Put(Utf8ToUtf16(item.value("name", "")), *guid, item.value("attributes", 0u), std::move(data));
  }
}

void VariableStore::SaveFile(const std::string& path) const {
  nlohmann::json doc = nlohmann::json::array();
  for (auto& [key, v] : vars_) {
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    doc.push_back({{"name", Utf16ToUtf8(v.name)}, {"guid", GuidToString(v.guid)}, {"attributes", v.attributes},
                   {"data", v.data}});
  }
  std::ofstream(path) << doc.dump(1) << "\n";
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else {
      c = b & 0x07;
      n = 4;
    }
    if (i + n > s.size()) break;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace fwp
