// A form set as the setup browser needs it: read from the HII database's IFR pack of a handle,
// with string tokens kept (so it can be shown in any of the package's languages) and each
// question's place in its variable. The walk is bounded by the pack's length and by each
// operation's own Length; an operation too short for its fields, or a pack that ends before the form set's end, makes it
// malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "protocols/Hii.h"

namespace fwp::shell {

struct FormOption {
  STRING_REF text;
  uint16_t value;
  uint8_t flags;
};

enum class ItemKind { Subtitle, Text, OneOf, CheckBox, Numeric };

struct FormItem {
  ItemKind kind = ItemKind::Subtitle;
  STRING_REF prompt = 0;   // subtitle: its text; text: the left column
  STRING_REF help = 0;
  STRING_REF text2 = 0;    // text: the right column
  uint16_t varId = 0;      // the variable store in force
  uint16_t questionId = 0; // byte offset of the answer in its variable
  uint8_t width = 0;
  uint8_t flags = 0;
  uint16_t minimum = 0, maximum = 0, step = 0, numericDefault = 0;
  std::vector<FormOption> options;
  bool IsQuestion() const { return kind == ItemKind::OneOf || kind == ItemKind::CheckBox || kind == ItemKind::Numeric; }
};

struct Form {
  EFI_FORM_ID id;
  STRING_REF title;
  std::vector<FormItem> items;
};

struct FormVarStore {
  uint16_t varId;
  EFI_GUID guid;
  uint16_t size;
  std::u16string name;
};

struct FormSet {
  EFI_HII_HANDLE handle = 0;
  EFI_GUID guid{};
  STRING_REF title = 0, help = 0;
  uint16_t nvDataSize = 0;  // of the form set's own variable, "Setup" under its GUID
  std::vector<Form> forms;
  std::vector<FormVarStore> stores;
  bool malformed = false;

  // The variable a question's answer lives in: "Setup" for store 0, else the declared store.
  bool StoreOf(uint16_t varId, std::u16string* name, EFI_GUID* guid, uint16_t* size) const;
};

// Parses an IFR pack (EFI_HII_PACK_HEADER first).
FormSet ParseFormSet(const uint8_t* pack, size_t size);
// The form set of a handle, read with GetForms; nothing when it has none.
std::optional<FormSet> ReadFormSet(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle);
// A string in `language` ("eng"); empty when the token has none.
std::u16string FormString(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle, STRING_REF token, const std::u16string& language);
// The primary languages of a handle's strings, three letters each.
std::vector<std::u16string> FormLanguages(EFI_HII_PROTOCOL* hii, EFI_BOOT_SERVICES* bs, EFI_HII_HANDLE handle);
// Every registered HII handle.
std::vector<EFI_HII_HANDLE> AllHiiHandles(EFI_HII_PROTOCOL* hii);

}  // namespace fwp::shell
