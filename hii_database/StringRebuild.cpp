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

// Builds a new record from `old` with its first pack matching `language` rebuilt: without
// reset, *reference 0 appends `newString` as a new token (whose number is returned in
// *reference) and any other token below the pack's count is replaced; with reset, the pack is
// cut back to `resetCount` (or its own count, when that is smaller) and *reference gets that
// count. The pack is laid out anew in token order; every other pack is copied unchanged.
// Nothing is registered: the caller puts *out in place of `old`, or frees it. A reset of a
// language no pack has needs no new record: EFI_SUCCESS with *out null.
EFI_STATUS RebuildStringRecord(const PackageRecord* old, UINT32 resetCount, const CHAR16* language,
                               STRING_REF* reference, const CHAR16* newString, bool reset, PackageRecord** out) {
  *out = nullptr;
  CHAR16 wanted[kLanguageCodeChars + 1];
  LanguageCodeCopy(language, wanted);
  RebuildPlan plan{};
  UINT32 packOffset = 0;
  const UINT8* strings = const_cast<PackageRecord*>(old)->Strings();
  for (StringPackWalker walk(strings, old->StringBytes); walk.Current() != nullptr; walk.Next()) {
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
  MemoryCopy(record->Ifr(), const_cast<PackageRecord*>(old)->Ifr(), old->IfrBytes);
  UINT8* rebuilt = record->Strings();
  MemoryCopy(rebuilt, strings, packOffset);
  WriteRebuiltPack(plan, rebuilt + packOffset, static_cast<UINT32>(packSize));
  MemoryCopy(rebuilt + packOffset + packSize, plan.Pack + oldPackSize, restSize);
  UINT32 listSize = StoredStringListSize(rebuilt, record->StringBytes);
  if (listSize < record->StringBytes) record->StringBytes = listSize;

  *reference = static_cast<STRING_REF>(reset || plan.Adding ? plan.KeptTokens : *reference);
  *out = record;
  return EFI_SUCCESS;
}

// The record that holds the handle's strings, and for a reset the string count to go back to.
EFI_STATUS StringRecordOf(HiiServiceInstance* instance, EFI_HII_HANDLE handle, PackageRecord** record,
                          UINT32* resetCount) {
  HandleEntry* entry = FindHandleEntry(instance, handle);
  if (entry == nullptr || entry->Package == nullptr) return EFI_INVALID_PARAMETER;
  *resetCount = entry->StringCount;
  *record = ResolveStringPackage(instance, entry->Package, resetCount);
  return EFI_SUCCESS;
}

// Applies one rebuild per language of `languages` (three characters each, 0-terminated) to the
// handle's strings, each on the result of the one before, and puts the last result in place
// only when every one succeeded: the strings change in every language or in none. Without
// reset, *reference is set back to `onEntry` before each language and ends as the token the
// last one gave; after a failure it is `onEntry` again.
EFI_STATUS RebuildEveryLanguage(EFI_HII_PROTOCOL* This, const CHAR16* languages, EFI_HII_HANDLE handle,
                                STRING_REF* reference, const CHAR16* newString, bool reset) {
  HiiServiceInstance* instance = InstanceFromHii(This);
  PackageRecord* old = nullptr;
  UINT32 resetCount = 0;
  EFI_STATUS status = StringRecordOf(instance, handle, &old, &resetCount);
  if (EFI_ERROR(status)) return status;
  STRING_REF onEntry = *reference;
  PackageRecord* current = old;
  for (UINTN i = 0; languages[i] != 0; i += kLanguageCodeChars) {
    CHAR16 code[kLanguageCodeChars + 1];
    LanguageCodeCopy(&languages[i], code);
    *reference = onEntry;
    PackageRecord* next = nullptr;
    status = RebuildStringRecord(current, resetCount, code, reference, newString, reset, &next);
    if (EFI_ERROR(status)) {
      if (current != old) TheBootServices->FreePool(current);
      *reference = onEntry;
      return status;
    }
    if (next == nullptr) continue;
    if (current != old) TheBootServices->FreePool(current);
    current = next;
  }
  if (current != old) PackageRecordReplace(instance, old->Handle, current);
  return EFI_SUCCESS;
}

}  // namespace

// Rebuilds the record that holds the handle's strings around its first pack matching
// `language` (RebuildStringRecord) and puts the new record in the old one's place.
EFI_STATUS RebuildStringPackage(EFI_HII_PROTOCOL* This, const CHAR16* language, EFI_HII_HANDLE handle,
                                STRING_REF* reference, const CHAR16* newString, bool reset) {
  if (This == nullptr || reference == nullptr || language == nullptr || newString == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HiiServiceInstance* instance = InstanceFromHii(This);
  PackageRecord* old = nullptr;
  UINT32 resetCount = 0;
  EFI_STATUS status = StringRecordOf(instance, handle, &old, &resetCount);
  if (EFI_ERROR(status)) return status;
  PackageRecord* record = nullptr;
  status = RebuildStringRecord(old, resetCount, language, reference, newString, reset, &record);
  if (EFI_ERROR(status)) return status;
  if (record != nullptr) PackageRecordReplace(instance, old->Handle, record);
  return EFI_SUCCESS;
}

// Adds (*Reference 0) or replaces a string in the pack of Language, or, with Language null, in
// the pack of every primary language: there *Reference is reset to its value on entry before
// each language and ends as the token given by the last one. A change that fails in one
// language (no room, a token that language's pack lacks) is made in none, and its status is
// returned with *Reference as on entry.
EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL* This, CHAR16* Language, EFI_HII_HANDLE Handle,
                               STRING_REF* Reference, CHAR16* NewString) {
  if (Reference == nullptr || NewString == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STRING languages = nullptr;
  EFI_STATUS status = HiiGetPrimaryLanguages(This, Handle, &languages);
  if (EFI_ERROR(status)) return status;
  if (Language != nullptr) {
    status = RebuildStringPackage(This, Language, Handle, Reference, NewString, false);
  } else {
    status = RebuildEveryLanguage(This, languages, Handle, Reference, NewString, false);
  }
  TheBootServices->FreePool(languages);
  return status;
}

// Cuts every primary language's pack back to the string count recorded at registration, so
// the tokens added since are gone. An unknown handle gives EFI_INVALID_PARAMETER and changes
// nothing; so does a rebuild that cannot be allocated (EFI_OUT_OF_RESOURCES): the strings are
// reset in every language or in none.
EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  EFI_STRING languages = nullptr;
  EFI_STATUS status = HiiGetPrimaryLanguages(This, Handle, &languages);
  if (EFI_ERROR(status)) return status;
  STRING_REF reference = 0;
  status = RebuildEveryLanguage(This, languages, Handle, &reference, u"", true);
  TheBootServices->FreePool(languages);
  return status;
}
