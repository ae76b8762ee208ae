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

  // Persistence: non-volatile variables are loaded from and saved to this file.
  void LoadFile(const std::string& path);
  void SaveFile(const std::string& path) const;

 private:
  using Key = std::pair<std::u16string, std::string>;  // name, GUID bytes
  static Key MakeKey(const std::u16string& name, const EFI_GUID& guid);
  std::map<Key, Variable> vars_;
  size_t writes_ = 0;
};

std::string Utf16ToUtf8(const std::u16string& s);
std::u16string Utf8ToUtf16(const std::string& s);

}  // namespace fwp
