// Reading strings: GetString (one token, or the whole string pack list for token 0) and GetLine
// (one line of a token's text broken at a space). The language is the caller's, else the
// platform's "Lang" variable.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

// Reads "Lang" (three 8-bit characters) with the data size preset to `presetSize` into a
// 4-byte area and widens its first three bytes into `code`.
EFI_STATUS ReadLangVariable(UINTN presetSize, CHAR16 code[kLanguageCodeChars + 1]) {
  UINT8 area[4] = {0, 0, 0, 0};
  UINTN size = presetSize;
  EFI_GUID vendor = EFI_GLOBAL_VARIABLE;
  EFI_STATUS status = TheRuntimeServices->GetVariable(u"Lang", &vendor, nullptr, &size, area);
  if (EFI_ERROR(status)) return status;
  for (UINT32 k = 0; k < kLanguageCodeChars; ++k) code[k] = area[k];
  code[kLanguageCodeChars] = 0;
  return EFI_SUCCESS;
}

bool IsGlyphControl(CHAR16 c) { return c == NARROW_CHAR || c == WIDE_CHAR || c == NON_BREAKING_CHAR; }

void WriteChar(EFI_STRING buffer, UINT32 index, CHAR16 c) { WriteU16(reinterpret_cast<UINT8*>(buffer) + 2 * index, c); }

}  // namespace

// Token 0 returns the whole string pack list as stored. Other tokens come from the first pack
// matching the wanted language (the argument, else "Lang"), or the first pack when there is no
// wanted language or no pack matches. Raw keeps the glyph control characters; otherwise they are
// dropped. EFI_BUFFER_TOO_SMALL reports the raw size. A handle whose strings have no string pack
// list at all gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI HiiGetString(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw,
                               CHAR16* LanguageString, UINTN* BufferLength, EFI_STRING StringBuffer) {
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr || BufferLength == nullptr) return EFI_INVALID_PARAMETER;
  record = ResolveStringPackage(InstanceFromHii(This), record, nullptr);

  CHAR16 wanted[kLanguageCodeChars + 1];
  bool haveWanted = true;
  if (LanguageString != nullptr) {
    LanguageCodeCopy(LanguageString, wanted);
  } else {
    haveWanted = !EFI_ERROR(ReadLangVariable(kLanguageCodeChars, wanted));
  }

  if (record->StringBytes == 0) return EFI_NOT_FOUND;
  if (Token == 0) {
    UINT32 size = StoredStringListSize(record->Strings(), record->StringBytes);
    if (size > record->StringBytes) size = record->StringBytes;
    if (*BufferLength < size || StringBuffer == nullptr) {
      *BufferLength = size;
      return EFI_BUFFER_TOO_SMALL;
    }
    MemoryCopy(StringBuffer, record->Strings(), size);
    *BufferLength = size;
    return EFI_SUCCESS;
  }

  const UINT8* pack = haveWanted ? FindLanguagePack(record, wanted) : nullptr;
  if (pack == nullptr) pack = StringPackWalker(record->Strings(), record->StringBytes).Current();
  if (pack == nullptr) return EFI_NOT_FOUND;
  if (Token >= StringPackCount(pack)) return EFI_INVALID_PARAMETER;

  UINT32 offset = StringPointer(pack, Token);
  bool terminated = false;
  UINT32 chars = PackStringLength(pack, PackLength(pack), offset, &terminated);
  UINTN rawSize = 2 * chars + 2;
  if (*BufferLength < rawSize || StringBuffer == nullptr) {
    *BufferLength = rawSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Raw) {
    for (UINT32 k = 0; k < chars; ++k) WriteChar(StringBuffer, k, PackChar(pack, offset, k));
    WriteChar(StringBuffer, chars, 0);
    *BufferLength = rawSize;
    return EFI_SUCCESS;
  }
  UINT32 copied = 0;
  for (UINT32 k = 0; k < chars; ++k) {
    CHAR16 c = PackChar(pack, offset, k);
    if (!IsGlyphControl(c)) WriteChar(StringBuffer, copied++, c);
  }
  WriteChar(StringBuffer, copied, 0);
  *BufferLength = 2 * copied + 2;
  return EFI_SUCCESS;
}

// One line of at most LineWidth characters of a token's text, starting at character *Index.
// A longer text breaks at the last space among its first LineWidth + 1 characters and *Index
// moves past that space; without such a space the line is the first LineWidth characters and
// *Index moves past them. A text that fits is returned whole and *Index stays, so a caller
// walking a string line by line stops when *Index does not move.
// EFI_INVALID_PARAMETER for a token the pack lacks, an *Index past the end of the text, or a
// line whose size does not fit the 16-bit BufferLength. *BufferLength is written only with
// EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI HiiGetLine(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, UINT16* Index,
                             UINT16 LineWidth, CHAR16* LanguageString, UINT16* BufferLength, EFI_STRING StringBuffer) {
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr || Index == nullptr || BufferLength == nullptr) return EFI_INVALID_PARAMETER;
  record = ResolveStringPackage(InstanceFromHii(This), record, nullptr);

  CHAR16 wanted[kLanguageCodeChars + 1];
  if (LanguageString != nullptr) {
    LanguageCodeCopy(LanguageString, wanted);
  } else {
    EFI_STATUS status = ReadLangVariable(kLanguageCodeChars + 1, wanted);
    if (EFI_ERROR(status)) return status;
  }
  const UINT8* pack = FindLanguagePack(record, wanted);
  if (pack == nullptr) return EFI_SUCCESS;
  if (Token >= StringPackCount(pack)) return EFI_INVALID_PARAMETER;

  UINT32 offset = StringPointer(pack, Token);
  bool terminated = false;
  UINT32 chars = PackStringLength(pack, PackLength(pack), offset, &terminated);
  UINT32 start = *Index;
  if (start > chars) return EFI_INVALID_PARAMETER;
  UINT32 textChars = chars - start;
  UINT32 width = LineWidth;

  UINT32 lineChars = textChars;
  UINT32 advance = 0;
  if (textChars > width) {
    lineChars = width;
    advance = width;
    for (UINT32 k = width + 1; k-- > 0;) {
      if (PackChar(pack, offset, start + k) == u' ') {
        lineChars = k;
        advance = k + 1;
        break;
      }
    }
  }
  UINT32 needed = 2 * lineChars + 2;
  if (needed > 0xFFFF || start + advance > 0xFFFF) return EFI_INVALID_PARAMETER;
  if (*BufferLength < needed) {
    *BufferLength = static_cast<UINT16>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (StringBuffer == nullptr) return EFI_INVALID_PARAMETER;
  for (UINT32 k = 0; k < lineChars; ++k) WriteChar(StringBuffer, k, PackChar(pack, offset, start + k));
  WriteChar(StringBuffer, lineChars, 0);
  *Index = static_cast<UINT16>(start + advance);
  return EFI_SUCCESS;
}
