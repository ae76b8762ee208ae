// The English collation protocol: its tables, its six members and its installation.
#include "EnglishCollation.h"

namespace {

// Built by CollationSetup before the protocol is installed; the members that use it are not
// reachable earlier.
CollationTables* gTables = nullptr;

CHAR8 gSupportedLanguages[] = "eng";

constinit EFI_UNICODE_COLLATION_PROTOCOL gCollation = {
    .StriColl = EngStriColl,
    .MetaiMatch = EngMetaiMatch,
    .StrLwr = EngStrLwr,
    .StrUpr = EngStrUpr,
    .FatToStr = EngFatToStr,
    .StrToFat = EngStrToFat,
    .SupportedLanguages = gSupportedLanguages,
};

// Case mapping of the comparison and conversion members: ASCII letters only.
constexpr CHAR16 ToUpper(CHAR16 c) { return (c >= u'a' && c <= u'z') ? static_cast<CHAR16>(c - 0x20) : c; }
constexpr CHAR16 ToLower(CHAR16 c) { return (c >= u'A' && c <= u'Z') ? static_cast<CHAR16>(c + 0x20) : c; }

constexpr bool InRange(UINTN c, UINTN low, UINTN high) { return c >= low && c <= high; }

// ASCII and Latin-1 small letters to capitals; 0xF7 (division sign) and 0xFF keep themselves.
void BuildUpcaseTable(UINT8* table) {
  for (UINTN c = 0; c < 256; ++c) {
    bool small = InRange(c, 0x61, 0x7A) || InRange(c, 0xE0, 0xF6) || InRange(c, 0xF8, 0xFE);
    table[c] = static_cast<UINT8>(small ? c - 0x20 : c);
  }
}

// The characters of a FAT name: letters (ASCII and Latin-1), digits and a few punctuation marks.
void BuildFatLegalTable(UINT8* table) {
  static constexpr UINT8 kPunctuation[] = {'\\', '.', '_', '^', '$', '~', '!', '#', '%',
                                           '&',  '-', '{', '}', '(', ')', '@', '`', '\''};
  for (UINTN c = 0; c < 256; ++c) {
    bool letter = InRange(c, 0x41, 0x5A) || InRange(c, 0x61, 0x7A) || InRange(c, 0xC0, 0xD6) ||
                  InRange(c, 0xD8, 0xDE) || InRange(c, 0xE0, 0xF6) || InRange(c, 0xF8, 0xFE);
    table[c] = (letter || InRange(c, '0', '9')) ? FAT_LEGAL : 0;
  }
  for (UINT8 c : kPunctuation) table[c] = FAT_LEGAL;
}

// Matches a "[...]" class that starts at *pattern (just after the '[') against one character.
// Returns false when nothing matched or when the pattern ends before the closing ']'; on a match
// *pattern is moved past the ']'.
bool MatchClass(CHAR16 c, const CHAR16** pattern) {
  const CHAR16* p = *pattern;
  CHAR16 upper = ToUpper(c);
  CHAR16 previous = 0;
  bool matched = false;
  while (!matched) {
    CHAR16 member = *p++;
    if (member == 0 || member == u']') return false;
    if (member == u'-') {
      // A range from the member before it to the member after it; that member stays in the
      // pattern and is read again as an ordinary member.
      CHAR16 end = *p;
      if (end == 0 || end == u']') return false;
      if (upper >= ToUpper(previous) && upper <= ToUpper(end)) matched = true;
      continue;
    }
    previous = member;
    if (ToUpper(member) == upper) matched = true;
  }
  while (*p != u']') {
    if (*p == 0) return false;
    ++p;
  }
  *pattern = p + 1;
  return true;
}

// Every pattern element but '*' consumes exactly one string character, so when the elements
// after a '*' fail, only that last '*' needs to try a longer run: an earlier '*' taking more
// characters could only give the later one fewer choices. The walk keeps where the last '*'
// ended in the pattern and in the string and, on a mismatch, lets it take one more character
// and starts again from there. That gives the answers of trying every split point of every '*'
// in at most (string length + 1) x (pattern length) steps, where trying every split point takes
// time exponential in the number of '*'.
bool Match(const CHAR16* string, const CHAR16* pattern) {
  const CHAR16* afterStar = nullptr;  // the pattern just after the last '*', null before any
  const CHAR16* starEnd = nullptr;    // where that '*''s run of characters ends in the string
  for (;;) {
    CHAR16 p = *pattern;
    if (p == u'*') {
      afterStar = ++pattern;
      starEnd = string;
      continue;
    }
    if (p == 0 && *string == 0) return true;
    if (p != 0 && *string != 0) {
      const CHAR16* next = pattern + 1;
      bool matched;
      if (p == u'?') {
        matched = true;
      } else if (p == u'[') {
        matched = MatchClass(*string, &next);
      } else {
        matched = ToUpper(*string) == ToUpper(p);
      }
      if (matched) {
        pattern = next;
        ++string;
        continue;
      }
    }
    // A mismatch, or one of pattern and string ended before the other.
    if (afterStar == nullptr || *starEnd == 0) return false;
    string = ++starEnd;
    pattern = afterStar;
  }
}

}  // namespace

INTN EFIAPI EngStriColl(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* s1, CHAR16* s2) {
  while (*s1 != 0 && ToUpper(*s1) == ToUpper(*s2)) {
    ++s1;
    ++s2;
  }
  return static_cast<INTN>(ToUpper(*s1)) - static_cast<INTN>(ToUpper(*s2));
}

BOOLEAN EFIAPI EngMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, CHAR16* Pattern) {
  return Match(String, Pattern) ? TRUE : FALSE;
}

VOID EFIAPI EngStrLwr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String) {
  for (; *String != 0; ++String) *String = ToLower(*String);
}

VOID EFIAPI EngStrUpr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String) {
  for (; *String != 0; ++String) *String = ToUpper(*String);
}

VOID EFIAPI EngFatToStr(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat, CHAR16* String) {
  for (; FatSize != 0 && *Fat != 0; --FatSize) *String++ = static_cast<UINT8>(*Fat++);
  *String = 0;
}

// Spaces and full stops are dropped; legal characters are written in upper case; anything else
// becomes '_'. The caller pads or terminates the name.
BOOLEAN EFIAPI EngStrToFat(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, UINTN FatSize, CHAR8* Fat) {
  BOOLEAN replaced = FALSE;
  for (; *String != 0 && FatSize != 0; ++String) {
    CHAR16 c = *String;
    if (c == u'.' || c == u' ') continue;
    if (c < 0x100 && (gTables->FatLegal[c] & FAT_LEGAL) != 0) {
      *Fat = static_cast<CHAR8>(gTables->Upcase[c]);
    } else {
      *Fat = '_';
      replaced = TRUE;
    }
    ++Fat;
    --FatSize;
  }
  return replaced;
}

EFI_STATUS CollationSetup() {
  gTables = static_cast<CollationTables*>(PoolAllocateZeroed(sizeof(CollationTables)));
  if (gTables == nullptr) return EFI_OUT_OF_RESOURCES;
  BuildUpcaseTable(gTables->Upcase);
  BuildFatLegalTable(gTables->FatLegal);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(&handle, &EFI_UNICODE_COLLATION_PROTOCOL_GUID,
                                                                EFI_NATIVE_INTERFACE, &gCollation);
  if (EFI_ERROR(status)) {
    // Nobody can reach the tables without the interface.
    TheBootServices->FreePool(gTables);
    gTables = nullptr;
  }
  return status;
}
