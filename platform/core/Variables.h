// EFI variables, kept in memory and optionally persisted to a JSON file between runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "efi/Efi.h"

namespace fwp {

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  UINT32 attributes;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data) const;
  EFI_STATUS GetNextName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) const;
  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const VOID* data);

  // Host-side access for platform setup, tests and reports.
  void Put(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, std::vector<uint8_t> data);
  std::optional<Variable> Find(const std::u16string& name, const EFI_GUID& guid) const;
  std::vector<Variable> All() const;
  size_t WriteCount() const { return writes_; }

  // Persistence: the non-volatile variables are kept in a JSON file, the user's data. LoadFile
  // takes every entry of the file or none: a file that does not parse or holds an entry that does
  // not validate is refused with one line in *error (the file's name, the entry, the problem, the
  // parse position) and the store is left as it was. A missing file is an empty store.
  // SaveFile replaces the file atomically (WriteFileAtomically); false with *error when it cannot
  // be written.
  // The file is an array of {"name", "guid", "attributes", "data"}; data is a string of hex byte
  // pairs ("0A FF 10", spaces optional) or, as older files have it, an array of byte numbers.
  bool LoadFile(const std::string& path, std::string* error);
  bool SaveFile(const std::string& path, std::string* error) const;

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID bytes
  static Key MakeKey(const std::u16string& name, const EFI_GUID& guid);
  std::map<Key, Variable> vars_;
  size_t writes_ = 0;
};

std::string Utf16ToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& s);

}  // namespace fwp
