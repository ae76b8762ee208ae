// Host-side builders of HII packs: IFR packs operation by operation, string pack lists, font
// packs, and the EFI_HII_PACKAGES block that NewPack takes. Used by the board to register the
// platform's own setup package, and by tests to make packages of any shape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/Hii.h"

namespace fwp::hii {

using Bytes = std::vector<uint8_t>;

// IFR operations, appended in order. Pack() wraps them in an IFR pack header.
class IfrBuilder {
 public:
  IfrBuilder& FormSet(const EFI_GUID& guid, STRING_REF title, STRING_REF help, uint16_t nvDataSize,
                      uint16_t classId = 0, uint16_t subClass = 0, uint64_t callbackHandle = 0);
  IfrBuilder& EndFormSet();
  IfrBuilder& Form(EFI_FORM_ID formId, STRING_REF title);
  IfrBuilder& EndForm();
  IfrBuilder& Subtitle(STRING_REF text);
  IfrBuilder& Text(STRING_REF help, STRING_REF text, STRING_REF textTwo = 0);
  IfrBuilder& OneOf(uint16_t questionId, uint8_t width, STRING_REF prompt, STRING_REF help);
  IfrBuilder& Option(STRING_REF option, uint16_t value, uint8_t flags = 0);
  IfrBuilder& EndOneOf();
  IfrBuilder& CheckBox(uint16_t questionId, STRING_REF prompt, STRING_REF help, uint8_t flags);
  IfrBuilder& Numeric(uint16_t questionId, uint8_t width, STRING_REF prompt, STRING_REF help, uint16_t minimum,
                      uint16_t maximum, uint16_t step, uint16_t defaultValue);
  IfrBuilder& Label(EFI_FORM_LABEL labelId);
  IfrBuilder& VarStore(const EFI_GUID& guid, uint16_t varId, uint16_t size, const std::string& name);
  IfrBuilder& VarStoreSelect(uint16_t varId);
  // Any bytes as one operation, for malformed or unusual IFR in tests.
  IfrBuilder& Raw(const Bytes& operation);

  const Bytes& Operations() const { return ops_; }
  Bytes Pack() const;

 private:
  template <typename Op>
  IfrBuilder& Append(Op op, uint8_t opCode);
  Bytes ops_;
};

// One language of a string pack list. Token 0 holds the language codes (the primary code
// followed by any secondary codes, three characters each), token 1 the printable name, and
// strings[k] is token k + 2.
struct StringTable {
  std::u16string languages;
  std::u16string printableName;
  std::vector<std::u16string> strings;
  uint32_t attributes = 0;
};

inline constexpr STRING_REF kFirstTextToken = 2;

Bytes StringPack(const StringTable& table);
// The packs end to end, closed by the 22-byte all-zero pack.
Bytes StringPackList(const std::vector<StringTable>& tables);

Bytes FontPack(const std::vector<EFI_NARROW_GLYPH>& narrow, const std::vector<EFI_WIDE_GLYPH>& wide = {});

// An EFI_HII_PACKAGES block that owns its packs. Get() stays valid until the next Add.
class PackageList {
 public:
  explicit PackageList(std::optional<EFI_GUID> guid = std::nullopt) : guid_(guid.value_or(EFI_GUID{})), hasGuid_(guid) {}
  PackageList(const PackageList&) = delete;
  PackageList& operator=(const PackageList&) = delete;

  PackageList& Add(Bytes pack);
  EFI_HII_PACKAGES* Get();
  const std::vector<Bytes>& Packs() const { return packs_; }

 private:
  EFI_GUID guid_;
  bool hasGuid_;
  std::vector<Bytes> packs_;
  std::vector<UINTN> block_;
};

}  // namespace fwp::hii
