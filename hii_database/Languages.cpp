// Languages of the string packs: matching a wanted three-character code against a pack's
// language list, and the members that list a handle's primary and secondary languages.
#include "HiiDatabase.h"
#include "PackFormat.h"

void LanguageCodeCopy(const CHAR16* language, CHAR16 code[kLanguageCodeChars + 1]) {
  UINT32 i = 0;
  for (; i < kLanguageCodeChars && language[i] != 0; ++i) code[i] = language[i];
  for (; i <= kLanguageCodeChars; ++i) code[i] = 0;
}

// The wanted code is compared in lower case (bit 0x20 of each character's low byte set); so is
// the list's first code, while its later codes are compared as stored. The list is read only up
// to its 0, inside the pack.
EFI_STATUS LanguageListMatch(const UINT8* pack, const CHAR16* wanted) {
  CHAR16 form[kLanguageCodeChars];
  for (UINT32 k = 0; k < kLanguageCodeChars; ++k) form[k] = static_cast<CHAR16>(wanted[k] | 0x20);
  UINT32 offset = LanguageNameOffset(pack);
  bool terminated = false;
  UINT32 chars = PackStringLength(pack, PackLength(pack), offset, &terminated);
  for (UINT32 position = 0; position + kLanguageCodeChars <= chars; position += kLanguageCodeChars) {
    bool equal = true;
    for (UINT32 k = 0; k < kLanguageCodeChars; ++k) {
      CHAR16 c = PackChar(pack, offset, position + k);
      if (position == 0) c = static_cast<CHAR16>(c | 0x20);
      if (c != form[k]) equal = false;
    }
    if (equal) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

const UINT8* FindLanguagePack(PackageRecord* record, const CHAR16* wanted) {
  for (StringPackWalker walk(record->Strings(), record->StringBytes); walk.Current() != nullptr; walk.Next()) {
    if (LanguageListMatch(walk.Current(), wanted) == EFI_SUCCESS) return walk.Current();
  }
  return nullptr;
}

// A pool string of the first three characters of every string pack's language list, in list
// order; an empty string when the handle's strings have no pack. The caller frees it.
EFI_STATUS EFIAPI HiiGetPrimaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_STRING* LanguageString) {
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr || LanguageString == nullptr) return EFI_INVALID_PARAMETER;
  record = ResolveStringPackage(InstanceFromHii(This), record, nullptr);
  UINT32 packs = 0;
  for (StringPackWalker walk(record->Strings(), record->StringBytes); walk.Current() != nullptr; walk.Next()) ++packs;
  auto* list = static_cast<CHAR16*>(PoolAllocateZeroed(2 * kLanguageCodeChars * packs + 2));
  if (list == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT32 out = 0;
  for (StringPackWalker walk(record->Strings(), record->StringBytes); walk.Current() != nullptr; walk.Next()) {
    UINT32 offset = LanguageNameOffset(walk.Current());
    for (UINT32 k = 0; k < kLanguageCodeChars; ++k) list[out++] = PackChar(walk.Current(), offset, k);
  }
  *LanguageString = list;
  return EFI_SUCCESS;
}

// A pool string of the codes after the first in the language list of the first pack whose
// primary code is PrimaryLanguage (compared exactly). No such pack: EFI_SUCCESS, nothing written.
EFI_STATUS EFIAPI HiiGetSecondaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, CHAR16* PrimaryLanguage,
                                           EFI_STRING* LanguageString) {
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr || PrimaryLanguage == nullptr || LanguageString == nullptr) return EFI_INVALID_PARAMETER;
  record = ResolveStringPackage(InstanceFromHii(This), record, nullptr);
  CHAR16 primary[kLanguageCodeChars + 1];
  LanguageCodeCopy(PrimaryLanguage, primary);
  for (StringPackWalker walk(record->Strings(), record->StringBytes); walk.Current() != nullptr; walk.Next()) {
    const UINT8* pack = walk.Current();
    UINT32 offset = LanguageNameOffset(pack);
    bool terminated = false;
    UINT32 chars = PackStringLength(pack, PackLength(pack), offset, &terminated);
    bool equal = chars >= kLanguageCodeChars;
    for (UINT32 k = 0; equal && k < kLanguageCodeChars; ++k) equal = PackChar(pack, offset, k) == primary[k];
    if (!equal) continue;
    UINT32 rest = chars - kLanguageCodeChars;
    auto* list = static_cast<CHAR16*>(PoolAllocateZeroed(2 * rest + 2));
    if (list == nullptr) return EFI_OUT_OF_RESOURCES;
    for (UINT32 k = 0; k < rest; ++k) list[k] = PackChar(pack, offset, kLanguageCodeChars + k);
    *LanguageString = list;
    return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}
