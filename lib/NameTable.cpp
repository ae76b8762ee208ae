// Component-name tables: language-keyed CHAR16 names ending with a null LanguageCode.
#include "lib/DriverModelLib.h"

namespace {

// Looks up, extends and frees tables of names keyed by three-letter language codes. Lookup and add
// both check the language against the supported list first and then walk the table up to its end
// marker. LibAddName builds a larger array for each new name and swaps it in, and LibFreeNameTable
// releases the array with the strings it owns.
inline constexpr UINTN LANGUAGE_CODE_LENGTH = 3;

bool IsSupported(const CHAR8* language, const CHAR8* supportedLanguages) {
  // Codes are packed without separators: for "engfra" the step of 3 visits "eng", "fra" and then
  // the terminator. The list's length must be a multiple of 3, or the step would jump over the
  // terminator.
  for (const CHAR8* group = supportedLanguages; *group != 0; group += LANGUAGE_CODE_LENGTH) {
    if (LanguageCodeEqual(group, language)) return true;
  }
  return false;
}

}  // namespace

BOOLEAN LanguageCodeEqual(const CHAR8* a, const CHAR8* b) {
  for (UINTN i = 0; i < LANGUAGE_CODE_LENGTH; ++i) {
    if (a[i] != b[i]) return FALSE;
  }
  return TRUE;
}

EFI_STATUS LibLookupName(const CHAR8* language, const CHAR8* supportedLanguages, const NameTableEntry* table,
                         CHAR16** text) {
  if (language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  if (supportedLanguages == nullptr || table == nullptr) return EFI_UNSUPPORTED;
  if (!IsSupported(language, supportedLanguages)) return EFI_UNSUPPORTED;
  for (const NameTableEntry* entry = table; entry->LanguageCode != nullptr; ++entry) {
    if (LanguageCodeEqual(entry->LanguageCode, language)) {
      *text = entry->Text;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS LibAddName(const CHAR8* language, const CHAR8* supportedLanguages, NameTableEntry** table,
                      const CHAR16* text) {
  if (language == nullptr || text == nullptr || table == nullptr) return EFI_INVALID_PARAMETER;
  if (supportedLanguages == nullptr) return EFI_UNSUPPORTED;
  if (text[0] == 0) return EFI_INVALID_PARAMETER;
  if (!IsSupported(language, supportedLanguages)) return EFI_UNSUPPORTED;

  UINTN count = 0;
  if (*table != nullptr) {
    for (; (*table)[count].LanguageCode != nullptr; ++count) {
      if (LanguageCodeEqual((*table)[count].LanguageCode, language)) return EFI_ALREADY_STARTED;
    }
  }
  // Two more than count: one slot for the new entry and one for the end marker. With 2 names
  // present this is 4 entries of 8 bytes, 32 in all.
  NameTableEntry* grown = static_cast<NameTableEntry*>(PoolAllocate((count + 2) * sizeof(NameTableEntry)));
  if (grown == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINTN i = 0; i < count; ++i) grown[i] = (*table)[i];

  CHAR8* code = static_cast<CHAR8*>(PoolAllocateCopy(LANGUAGE_CODE_LENGTH, language));
  if (code == nullptr) {
    TheBootServices->FreePool(grown);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16* name = static_cast<CHAR16*>(PoolAllocateCopy(2 * (WideStrLength(text) + 1), text));
  if (name == nullptr) {
    TheBootServices->FreePool(code);
    TheBootServices->FreePool(grown);
    return EFI_OUT_OF_RESOURCES;
  }
  grown[count] = {code, name};
  grown[count + 1] = {nullptr, nullptr};
  // The old array is freed only once every allocation has succeeded, so a failure leaves the
  // caller's table as it was. Its strings are kept, because the grown array now points to them.
  if (*table != nullptr) TheBootServices->FreePool(*table);
  *table = grown;
  return EFI_SUCCESS;
}

EFI_STATUS LibFreeNameTable(NameTableEntry* table) {
  if (table == nullptr) return EFI_SUCCESS;
  for (NameTableEntry* entry = table; entry->LanguageCode != nullptr; ++entry) {
    // Code, text and array are each freed as separate pool blocks, so this suits tables built by
    // LibAddName, not static ones.
    TheBootServices->FreePool(entry->LanguageCode);
    if (entry->Text != nullptr) TheBootServices->FreePool(entry->Text);
  }
  TheBootServices->FreePool(table);
  return EFI_SUCCESS;
}
