// Changing strings: NewString (add or replace a token in one or every language) and
// ResetStrings (drop the tokens added since registration), both through RebuildStringPackage,
// which rebuilds the whole record around one language pack.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

// Where one string of the rebuilt pack comes from: a string of the old pack, or the new string.
struct StringSource {
  const UINT8* Bytes;  // may be unaligned
  UINT32 Size;         // in bytes, the 0 included
};

StringSource PackString(const UINT8* pack, UINT32 offset) {
  bool terminated = false;
  UINT32 chars = PackStringLength(pack, PackLength(pack), offset, &terminated);
  return {pack + offset, 2 * chars + 2};
}

// One of the pack's two language strings. It moves with the token whose string it is; one that is
// no kept token's string (a pack laid out otherwise, or a reset that drops it) is carried after
// the token strings so that it still points at its text.
struct LanguageString {
  UINT32 OldOffset;
  INT32 Token;        // the kept token it belongs to, or -1
  bool Carried;       // copied after the token strings
  UINT32 NewOffset;
};

void PlaceLanguageString(const UINT8* pack, UINT32 keptTokens, LanguageString* language, bool mustBeValid) {
  language->Token = -1;
  language->Carried = false;
  for (UINT32 token = 0; token < keptTokens; ++token) {
    if (StringPointer(pack, token) == language->OldOffset) {
      language->Token = static_cast<INT32>(token);
      return;
    }
  }
  bool terminated = false;
  PackStringLength(pack, PackLength(pack), language->OldOffset, &terminated);
  language->Carried = terminated || mustBeValid;
}

struct RebuildPlan {
  const UINT8* Pack;      // M, the language pack being rebuilt
  UINT32 OldCount;        // its NumStringPointers
  UINT32 KeptTokens;      // tokens carried over from it
  bool Adding;            // the new string is appended as token KeptTokens
  UINT32 ReplacedToken;   // with !Adding and !reset: the token whose string is the new one, else 0
  bool Replacing;
  StringSource NewString;
  LanguageString Name;       // LanguageNameString
  LanguageString Printable;  // PrintableLanguageName
};

StringSource SourceOf(const RebuildPlan& plan, UINT32 token) {
  if (plan.Adding && token == plan.KeptTokens) return plan.NewString;
  if (plan.Replacing && token == plan.ReplacedToken) return plan.NewString;
  return PackString(plan.Pack, StringPointer(plan.Pack, token));
}

UINT32 NewTokenCount(const RebuildPlan& plan) { return plan.KeptTokens + (plan.Adding ? 1 : 0); }

// The rebuilt pack's size; 0 when it cannot be held.
UINT64 RebuiltPackSize(const RebuildPlan& plan) {
  UINT64 size = sizeof(EFI_HII_STRING_PACK) + 4ull * NewTokenCount(plan);
  for (UINT32 token = 0; token < NewTokenCount(plan); ++token) size += SourceOf(plan, token).Size;
  if (plan.Name.Carried) size += PackString(plan.Pack, plan.Name.OldOffset).Size;
  if (plan.Printable.Carried && plan.Printable.OldOffset != plan.Name.OldOffset) {
    size += PackString(plan.Pack, plan.Printable.OldOffset).Size;
  }
  return size > kMaxDatabaseBytes ? 0 : size;
}

// Writes the rebuilt pack at `out` (RebuiltPackSize bytes): header, pointer table, the token
// strings in token order, then any carried language string.
void WriteRebuiltPack(const RebuildPlan& plan, UINT8* out, UINT32 size) {
  MemoryCopy(out, plan.Pack, sizeof(EFI_HII_STRING_PACK));
  UINT32 count = NewTokenCount(plan);
  UINT32 offset = sizeof(EFI_HII_STRING_PACK) + 4 * count;
  UINT8* table = out + sizeof(EFI_HII_STRING_PACK);
  for (UINT32 token = 0; token < count; ++token) {
    StringSource source = SourceOf(plan, token);
    WriteU32(table + 4 * token, offset);
    MemoryCopy(out + offset, source.Bytes, source.Size);
    offset += source.Size;
  }
  auto place = [&](const LanguageString& language, UINT32 sharedOffset) -> UINT32 {
    if (language.Token >= 0) return ReadU32(table + 4 * static_cast<UINT32>(language.Token));
    if (!language.Carried) {
      // Not a string of this pack: it moves with the pointer table, as every offset does.
      return language.OldOffset + 4 * count - 4 * plan.OldCount;
    }
    if (sharedOffset != 0) return sharedOffset;
    StringSource source = PackString(plan.Pack, language.OldOffset);
    UINT32 at = offset;
    MemoryCopy(out + offset, source.Bytes, source.Size);
    offset += source.Size;
    return at;
  };
  UINT32 nameOffset = place(plan.Name, 0);
  UINT32 printableOffset =
      place(plan.Printable, plan.Printable.OldOffset == plan.Name.OldOffset && plan.Name.Carried ? nameOffset : 0);
  WriteU32(out, size);
  WriteU32(out + offsetof(EFI_HII_STRING_PACK, LanguageNameString), nameOffset);
  WriteU32(out + offsetof(EFI_HII_STRING_PACK, PrintableLanguageName), printableOffset);
  WriteU32(out + offsetof(EFI_HII_STRING_PACK, NumStringPointers), count);
}

}  // namespace

// Rebuilds the record that holds the handle's strings around its first pack matching
// `language`: without reset, *reference 0 appends `newString` as a new token (whose number is
// returned in *reference) and any other token below the pack's count is replaced; with reset,
// the pack is cut back to the handle's registration-time string count (or its own count, when
// that is smaller) and *reference gets that count. The pack is laid out anew in token order;
// every other pack is copied unchanged. The new record takes the old one's place.
EFI_STATUS RebuildStringPackage(EFI_HII_PROTOCOL* This, const CHAR16* language, EFI_HII_HANDLE handle,
                                STRING_REF* reference, const CHAR16* newString, bool reset) {
  if (This == nullptr || reference == nullptr || language == nullptr || newString == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiServiceInstance* instance = InstanceFromHii(This);
  HandleEntry* entry = FindHandleEntry(instance, handle);
  if (entry == nullptr || entry->Package == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 resetCount = entry->StringCount;
  PackageRecord* old = ResolveStringPackage(instance, entry->Package, &resetCount);

  CHAR16 wanted[kLanguageCodeChars + 1];
  LanguageCodeCopy(language, wanted);
  RebuildPlan plan{};
  UINT32 packOffset = 0;
  for (StringPackWalker walk(old->Strings(), old->StringBytes); walk.Current() != nullptr; walk.Next()) {
    if (LanguageListMatch(walk.Current(), wanted) == EFI_SUCCESS) {
      plan.Pack = walk.Current();
      packOffset = walk.Offset();
      break;
    }
  }
  if (plan.Pack == nullptr) {
    // The terminator stands in for the pack: it has no token to replace, and nothing to reset.
    return reset ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  plan.OldCount = StringPackCount(plan.Pack);
  if (reset) {
    plan.KeptTokens = resetCount < plan.OldCount ? resetCount : plan.OldCount;
  } else {
    if (*reference >= plan.OldCount) return EFI_INVALID_PARAMETER;
    plan.KeptTokens = plan.OldCount;
    plan.Adding = *reference == 0;
    plan.Replacing = !plan.Adding;
    plan.ReplacedToken = plan.Adding ? 0 : *reference;
    if (plan.Adding && plan.OldCount > 0xFFFF) return EFI_OUT_OF_RESOURCES;  // no STRING_REF left
    UINTN chars = WideStrLength(newString);
    if (chars > kMaxDatabaseBytes / 2) return EFI_OUT_OF_RESOURCES;
    plan.NewString = {reinterpret_cast<const UINT8*>(newString), static_cast<UINT32>(2 * chars + 2)};
  }
  plan.Name.OldOffset = LanguageNameOffset(plan.Pack);
  plan.Printable.OldOffset = ReadU32(plan.Pack + offsetof(EFI_HII_STRING_PACK, PrintableLanguageName));
  PlaceLanguageString(plan.Pack, plan.KeptTokens, &plan.Name, true);
  PlaceLanguageString(plan.Pack, plan.KeptTokens, &plan.Printable, false);

  UINT64 packSize = RebuiltPackSize(plan);
  if (packSize == 0) return EFI_OUT_OF_RESOURCES;
  UINT32 oldPackSize = PackLength(plan.Pack);
  UINT32 restSize = old->StringBytes - packOffset - oldPackSize;  // the later packs and the terminator
  PackageRecord* record = PackageRecordDerive(old, old->IfrBytes, packOffset + packSize + restSize);
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  MemoryCopy(record->Ifr(), old->Ifr(), old->IfrBytes);
  UINT8* strings = record->Strings();
  MemoryCopy(strings, old->Strings(), packOffset);
  WriteRebuiltPack(plan, strings + packOffset, static_cast<UINT32>(packSize));
  MemoryCopy(strings + packOffset + packSize, plan.Pack + oldPackSize, restSize);
  UINT32 listSize = StoredStringListSize(strings, record->StringBytes);
  if (listSize < record->StringBytes) record->StringBytes = listSize;

  *reference = static_cast<STRING_REF>(reset || plan.Adding ? plan.KeptTokens : *reference);
  PackageRecordReplace(instance, old->Handle, record);
  return EFI_SUCCESS;
}

// Adds (*Reference 0) or replaces a string in the pack of Language, or, with Language null, in
// the pack of every primary language in turn; *Reference is reset to its value on entry before
// each language and ends as the token given by the last one.
EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL* This, CHAR16* Language, EFI_HII_HANDLE Handle,
                               STRING_REF* Reference, CHAR16* NewString) {
  if (Reference == nullptr || NewString == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STRING languages = nullptr;
  EFI_STATUS status = HiiGetPrimaryLanguages(This, Handle, &languages);
  if (EFI_ERROR(status)) return status;
  if (Language != nullptr) {
    status = RebuildStringPackage(This, Language, Handle, Reference, NewString, false);
  } else {
    STRING_REF onEntry = *Reference;
    status = EFI_SUCCESS;
    for (UINTN i = 0; languages[i] != 0; i += kLanguageCodeChars) {
      CHAR16 code[kLanguageCodeChars + 1];
      LanguageCodeCopy(&languages[i], code);
      *Reference = onEntry;
      status = RebuildStringPackage(This, code, Handle, Reference, NewString, false);
    }
  }
  TheBootServices->FreePool(languages);
  return status;
}

// Cuts every primary language's pack back to the string count recorded at registration, so
// the tokens added since are gone. An unknown handle gives EFI_INVALID_PARAMETER and changes
// nothing.
EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  EFI_STRING languages = nullptr;
  EFI_STATUS status = HiiGetPrimaryLanguages(This, Handle, &languages);
  if (EFI_ERROR(status)) return status;
  for (UINTN i = 0; languages[i] != 0; i += kLanguageCodeChars) {
    CHAR16 code[kLanguageCodeChars + 1];
    LanguageCodeCopy(&languages[i], code);
    STRING_REF reference = 0;
    RebuildStringPackage(This, code, Handle, &reference, u"", true);
  }
  TheBootServices->FreePool(languages);
  return EFI_SUCCESS;
}
