/*
 * Keeps UEFI variables in a map keyed by name and GUID, and carries the non-volatile ones from one
 * boot to the next in a JSON file. Get, GetNextName and Set serve firmware callers with UEFI
 * statuses and byte sizes, while Put, Find and All reach the same map directly, without argument
 * checks. LoadFile builds a separate map and merges it only when every entry has passed, so a bad
 * file changes nothing in the store. SaveFile writes the same four fields per entry that loading
 * reads, with names converted between UTF-16 in memory and UTF-8 in the file.
 */
#include "platform/core/Variables.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/core/GuidNames.h"

namespace fwp {

VariableStore::Key VariableStore::MakeKey(const std::u16string& name, const EFI_GUID& guid) {
  // The GUID goes in as its raw bytes with an explicit length, since zero bytes inside it would
  // end a C string early. This makes keys comparable without operators for EFI_GUID.
  return {name, std::string(reinterpret_cast<const char*>(&guid), sizeof guid)};
}

EFI_STATUS VariableStore::Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                              VOID* data) const {
  if (name == nullptr || guid == nullptr || dataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.find(MakeKey(name, *guid));
  if (it == vars_.end()) return EFI_NOT_FOUND;
  const Variable& v = it->second;
  // Tested before the data pointer, so that a size query with null data works: for a 5-byte
  // variable, a size of 0 returns EFI_BUFFER_TOO_SMALL with *dataSize set to 5. Attributes are not
  // written on this path.
  if (*dataSize < v.data.size()) {
    *dataSize = static_cast<UINTN>(v.data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  // Reached only when the stated size suffices, so null is an error unless there is nothing to
  // copy. Put can store an empty variable; Set cannot.
  if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *dataSize = static_cast<UINTN>(v.data.size());
  if (attributes != nullptr) *attributes = v.attributes;
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) const {
  if (nameSize == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = vars_.begin();
  // An empty name starts at the first variable; otherwise the pair must match a stored variable
  // exactly, and the one after it is returned. EFI_NOT_FOUND covers both the end and a pair that
  // matches nothing.
  if (name[0] != 0) {
    it = vars_.find(MakeKey(name, *guid));
    if (it == vars_.end()) return EFI_NOT_FOUND;
    ++it;
  }
  if (it == vars_.end()) return EFI_NOT_FOUND;
  // Counted in bytes with the terminator: "Boot" needs (4 + 1) * 2 = 10. The memcpy below relies
  // on c_str() supplying that terminator.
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
  // Bits outside these three are refused, among them UEFI's authenticated-write and append-write
  // bits, so a write always replaces the whole value.
  if ((attributes & ~known) != 0) return EFI_INVALID_PARAMETER;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (dataSize != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  Key key = MakeKey(name, *guid);
  auto it = vars_.find(key);
  // Either zero deletes, even when data is supplied. This comes before the attribute comparison,
  // so a variable can be deleted without naming the attributes it was stored with.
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
  // Counts successful changes made through Set, deletions included. Put and LoadFile leave the
  // counter alone.
  ++writes_;
  return EFI_SUCCESS;
}

// Replaces an existing variable even when its attributes differ, which Set would refuse.
void VariableStore::Put(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data) {
  vars_[MakeKey(name, guid)] = {name, guid, attributes, std::move(data)};
}

std::optional<Variable> VariableStore::Find(const std::u16string& name, const EFI_GUID& guid) const {
  auto it = vars_.find(MakeKey(name, guid));
  if (it == vars_.end()) return std::nullopt;
  // Returns a copy, so later writes to the store do not affect what the caller holds.
  return it->second;
}

std::vector<Variable> VariableStore::All() const {
  std::vector<Variable> out;
  for (auto& [key, v] : vars_) out.push_back(v);
  return out;
}

namespace {
// Must match the mask in Set: a variable loaded with a further bit could be deleted but never
// rewritten.
constexpr UINT32 kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Why the attributes of a file entry are unusable, or empty when they are fine.
std::string AttributeProblem(uint64_t attributes) {
  // Compared in 64 bits, before the value is narrowed: 4294967303 (0x100000007) is refused instead
  // of turning into 7.
  if ((attributes & ~uint64_t{kKnownAttributes}) != 0) return "has bits other than 0x7";
  if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0) return "lack NON_VOLATILE (0x1): the file holds non-volatile variables";
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return "have RUNTIME_ACCESS without BOOTSERVICE_ACCESS";
  }
  return {};
}

// Hex byte pairs, spaces between pairs allowed.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out, std::string* problem) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Both digits must be adjacent, so "0A 1b" gives two bytes while "A B" fails at character 1.
    // An odd digit at the end fails here too, before text[i + 1] is read.
    if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
      *problem = "data is not hex byte pairs (at character " + std::to_string(i + 1) + ")";
      return false;
    }
    out->push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    i += 2;
  }
  return true;
}

// One entry of the file, checked field by field; false with the problem.
bool ParseEntry(const nlohmann::json& item, Variable* v, std::string* problem) {
  if (!item.is_object()) {
    *problem = "is not an object";
    return false;
  }
  // Unknown fields are refused so that a misspelt one is reported, and because the next save would
  // drop it.
  for (auto& [key, value] : item.items()) {
    if (key != "name" && key != "guid" && key != "attributes" && key != "data") {
      *problem = "has an unknown field \"" + key + "\"";
      return false;
    }
  }
  auto name = item.find("name");
  if (name == item.end() || !name->is_string() || name->get<std::string>().empty()) {
    *problem = "needs \"name\", a non-empty string";
    return false;
  }
  v->name = Utf8ToUtf16(name->get<std::string>());
  auto guid = item.find("guid");
  std::optional<EFI_GUID> parsed;
  if (guid != item.end() && guid->is_string()) parsed = ParseGuid(guid->get<std::string>());
  if (!parsed) {
    *problem = "needs \"guid\", a string like \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"";
    return false;
  }
  v->guid = *parsed;
  auto attributes = item.find("attributes");
  // Negative numbers, fractions and quoted numbers all fail this test, which makes the unsigned
  // read below valid.
  if (attributes == item.end() || !attributes->is_number_unsigned()) {
    *problem = "needs \"attributes\", a number from 1 to 7";
    return false;
  }
  const uint64_t bits = attributes->get<uint64_t>();
  if (std::string why = AttributeProblem(bits); !why.empty()) {
    *problem = "attributes " + std::to_string(bits) + " " + why;
    return false;
  }
  v->attributes = static_cast<UINT32>(bits);
  auto data = item.find("data");
  v->data.clear();
  if (data != item.end() && data->is_string()) {
    if (!ParseHexBytes(data->get<std::string>(), &v->data, problem)) return false;
  } else if (data != item.end() && data->is_array()) {
    for (size_t i = 0; i < data->size(); ++i) {
      const nlohmann::json& b = (*data)[i];
      // The type is tested first because get would throw on a string or an object. The index in
      // the message counts from 0.
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 0xFF) {
        *problem = "byte " + std::to_string(i) + " of data is " + b.dump() + ", not a number from 0 to 255";
        return false;
      }
      v->data.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
  } else {
    *problem = "needs \"data\", a string of hex bytes";
    return false;
  }
  if (v->data.empty()) {
    *problem = "has no data (a variable without data does not exist)";
    return false;
  }
  return true;
}

// The inverse of ParseHexBytes: the bytes 0x0A and 0xFF become "0A FF".
std::string HexData(const std::vector<uint8_t>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ' ';
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}
}  // namespace

bool VariableStore::LoadFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Tested before ec, because a missing path may set ec as well, and a first boot without a file
  // is no error.
  if (st.type() == std::filesystem::file_type::not_found) return true;  // created by the first save
  if (ec || st.type() != std::filesystem::file_type::regular) {
    *error = path + ": " + (st.type() == std::filesystem::file_type::directory ? "is a directory, not a variables file"
                                                                               : "is not a regular file");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that could not be opened, which leaves the stream failed but not at its end.
  if (!in.good() && !in.eof()) {
    *error = path + ": cannot be read";
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number no type holds
    std::string what = e.what();
    // Cuts the library's bracketed exception tag from the front, leaving the readable part.
    if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    *error = path + ": not JSON: " + what + "; the file is left as it is";
    return false;
  }
  if (!doc.is_array()) {
    *error = path + ": must be a JSON array of variables; the file is left as it is";
    return false;
  }
  std::map<Key, Variable> loaded;
  for (size_t i = 0; i < doc.size(); ++i) {
    Variable v;
    std::string problem;
    const bool ok = ParseEntry(doc[i], &v, &problem);
    // The name is looked up only after the object and field tests, since indexing another JSON
    // type with a string throws and indexing a missing field would insert it.
    const std::string which = "entry " + std::to_string(i) +
                              (doc[i].is_object() && doc[i].contains("name") && doc[i]["name"].is_string()
                                   ? " (\"" + doc[i]["name"].get<std::string>() + "\")"
                                   : std::string());
    // Checked only for an entry that parsed, as v is otherwise only partly filled in.
    if (ok && loaded.count(MakeKey(v.name, v.guid)) != 0) problem = "repeats a name and GUID given before it";
    if (!ok || !problem.empty()) {
      *error = path + ": " + which + " " + problem + "; the file is left as it is";
      return false;
    }
    Key key = MakeKey(v.name, v.guid);
    loaded.emplace(std::move(key), std::move(v));
  }
  // An entry from the file replaces a stored variable with the same key; other stored variables
  // stay.
  for (auto& [key, v] : loaded) vars_[key] = std::move(v);
  return true;
}

bool VariableStore::SaveFile(const std::string& path, std::string* error) const {
  nlohmann::json doc = nlohmann::json::array();
  for (auto& [key, v] : vars_) {
    // Volatile variables end with the boot, and ParseEntry would refuse them on the next load.
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    doc.push_back({{"name", Utf16ToUtf8(v.name)}, {"guid", GuidToString(v.guid)}, {"attributes", v.attributes},
                   {"data", HexData(v.data)}});
  }
  if (!WriteFileAtomically(path, doc.dump(1) + "\n", error)) {
    *error += "; the variables of this boot are not saved";
    return false;
  }
  return true;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three-byte form, for example 0x20AC becomes E2 82 AC.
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
    // A sequence cut off by the end of the string is dropped, which also keeps the loop below
    // within bounds.
    if (i + n > s.size()) break;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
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
