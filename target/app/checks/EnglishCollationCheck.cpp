// EnglishCollation on the target: started after HiiDatabaseService and BuiltinFont, it registers
// the built-in font with the database (glyphs come back through GetGlyph and TestString), records
// the language in "Lang", "LangCodes" and "BackupLang" under this implementation's variable
// store, and installs the collation protocol, whose members are called here across the image
// boundary.
#include "../Check.h"
#include "efi/GlobalVariable.h"
#include "lib/DriverSupportLib.h"
#include "protocols/FontProvider.h"
#include "protocols/Hii.h"
#include "protocols/UnicodeCollation.h"

namespace {

// One byte per pixel row, high bit leftmost: 0x10 is the apex and 0xFE the crossbar, with four
// blank rows above and four below, 19 in all.
constexpr UINT8 kCapitalA[EFI_GLYPH_HEIGHT] = {0, 0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xC6,
                                               0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0};

// The variable's bytes into `data` (up to `size`); its size, or 0 when it cannot be read.
UINTN ReadLanguageVariable(target::CheckContext& context, const CHAR16* name, UINT8* data, UINTN size) {
  // In and out: the buffer's capacity goes in, the variable's size comes back.
  UINTN got = size;
  EFI_STATUS status =
      context.RuntimeServices()->GetVariable(const_cast<CHAR16*>(name), &EFI_GLOBAL_VARIABLE, nullptr, &got, data);
  // An absent variable and one larger than `size` both come back as 0, so callers cannot tell them
  // apart.
  return status == EFI_SUCCESS ? got : 0;
}

bool ContainsCode(const UINT8* codes, UINTN size, const char* code) {
  // The list is packed three-byte codes with no separators, so only offsets 0, 3, 6 and so on
  // count: "aenfra" holds "aen" and "fra", not "enf". A trailing partial code is ignored, and size
  // 0 finds nothing.
  for (UINTN at = 0; at + 3 <= size; at += 3) {
    if (codes[at] == code[0] && codes[at + 1] == code[1] && codes[at + 2] == code[2]) return true;
  }
  return false;
}

void CheckFontRegistered(target::CheckContext& context) {
  EFI_HII_PROTOCOL* hii = nullptr;
  EFI_STATUS status =
      context.BootServices()->LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&hii));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "hii-protocol")) return;
  CHAR16 text[] = u"A\u00E9";
  UINT16 index = 0, width = 0;
  UINT32 internal = 0;
  UINT8* glyph = nullptr;
  // `index` is in and out: this call takes text[0] and leaves 1, which makes the next call look up
  // U+00E9.
  status = hii->GetGlyph(hii, text, &index, &glyph, &width, &internal);
  // The rows start 3 bytes into the narrow glyph, after the 2-byte character and the 1-byte
  // attributes.
  context.Expect(status == EFI_SUCCESS && width == 8 && index == 1 && glyph != nullptr &&
                     MemoryCompare(glyph + 3, kCapitalA, EFI_GLYPH_HEIGHT) == 0,
                 "glyph-A", "GetGlyph: %r, width %u, index %u", status, width, index);
  // The index must advance from 1 to 2 even though the lookup fails, otherwise a caller walking a
  // string would stay on the missing character.
  status = hii->GetGlyph(hii, text, &index, &glyph, &width, &internal);
  context.Expect(status == EFI_NOT_FOUND && index == 2, "no-glyph-e-acute", "GetGlyph of U+00E9: %r, index %u",
                 status, index);
  CHAR16 word[] = u"abc";
  UINT32 first = 0, size = 0;
  status = hii->TestString(hii, word, &first, &size);
  // Three narrow glyphs of 22 bytes each (2 + 1 + 19) make 66.
  context.Expect(status == EFI_SUCCESS && size == 66, "test-string", "TestString: %r, size %u", status, size);
}

void CheckCollation(target::CheckContext& context) {
  EFI_UNICODE_COLLATION_PROTOCOL* uc = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_UNICODE_COLLATION_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&uc));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;
  const CHAR8* languages = uc->SupportedLanguages;
  context.Expect(languages != nullptr && languages[0] == 'e' && languages[1] == 'n' && languages[2] == 'g' &&
                     languages[3] == 0,
                 "languages", "SupportedLanguages is not \"eng\"");

  CHAR16 abc[] = u"abc", ABC[] = u"ABC", ab[] = u"ab";
  INTN same = uc->StriColl(uc, abc, ABC);
  INTN prefix = uc->StriColl(uc, ab, abc);
  // The result is the difference of the first unequal characters after upper-casing: "ab" has
  // ended, so 0 - 'C' (0x43) gives -0x43. Folding to lower case would give -0x63.
  context.Expect(same == 0 && prefix == -0x43, "stricoll", "abc/ABC %d, ab/abc %d", same, prefix);

  // `?` needs exactly one character, so "FILE?" must not match "FILE"; the other two patterns
  // match only if case is ignored.
  CHAR16 file[] = u"FILE.TXT", star[] = u"*.txt", range[] = u"[a-f]ILE.TXT", bare[] = u"FILE", query[] = u"FILE?";
  bool matches = uc->MetaiMatch(uc, file, star) == TRUE && uc->MetaiMatch(uc, file, range) == TRUE &&
                 uc->MetaiMatch(uc, bare, query) == FALSE;
  context.Expect(matches, "metaimatch", "a pattern gave the wrong answer");

  CHAR16 mixed[] = u"a\u00E91Z";
  uc->StrUpr(uc, mixed);
  bool upper = mixed[0] == u'A' && mixed[1] == 0x00E9 && mixed[2] == u'1' && mixed[3] == u'Z';
  // Works on the output of StrUpr, so the Z that began as a capital must end up small, while
  // U+00E9 and the digit stay put through both calls.
  uc->StrLwr(uc, mixed);
  bool lower = mixed[0] == u'a' && mixed[1] == 0x00E9 && mixed[2] == u'1' && mixed[3] == u'z';
  context.Expect(upper && lower, "case", "StrUpr/StrLwr changed the wrong characters");

  CHAR8 fat[] = "ABCDE";
  // The filler shows where writing stops: three characters, a terminator at [3], and [4] still
  // '#'.
  CHAR16 widened[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  uc->FatToStr(uc, 3, fat, widened);
  context.Expect(widened[0] == u'A' && widened[2] == u'C' && widened[3] == 0 && widened[4] == u'#', "fattostr",
                 "FatToStr of 3 bytes did not give \"ABC\"");

  CHAR16 name[] = u"my file.tx", plus[] = u"a+b", accented[] = u"\u00E9";
  CHAR8 out[9] = {};
  // The space and the period are dropped, which leaves exactly 8 characters and does not count as
  // a replacement; out[8] must stay 0.
  BOOLEAN replaced = uc->StrToFat(uc, name, 8, out);
  bool plain = !replaced && MemoryCompare(out, "MYFILETX", 8) == 0 && out[8] == 0;
  CHAR8 out2[4] = {};
  BOOLEAN replaced2 = uc->StrToFat(uc, plus, 3, out2);
  CHAR8 out3[2] = {};
  BOOLEAN replaced3 = uc->StrToFat(uc, accented, 1, out3);
  // '+' becomes '_' and is reported as replaced, whereas U+00E9 becomes its capital 0xC9 and is
  // not. The cast is needed because a signed CHAR8 would compare as negative.
  context.Expect(plain && replaced2 && MemoryCompare(out2, "A_B", 3) == 0 && !replaced3 &&
                     static_cast<UINT8>(out3[0]) == 0xC9,
                 "strtofat", "StrToFat gave the wrong bytes or result");
}

void RunEnglishCollationCheck(target::CheckContext& context) {
  UINT8 before[64];
  // Both sizes are taken before any driver starts, since EnglishCollation writes these variables.
  // Only the sizes matter, so one buffer serves twice.
  UINTN langBefore = ReadLanguageVariable(context, u"Lang", before, sizeof before);
  UINTN codesBefore = ReadLanguageVariable(context, u"LangCodes", before, sizeof before);
  context.Info("before: \"Lang\" %u bytes, \"LangCodes\" %u bytes", static_cast<UINT32>(langBefore),
               static_cast<UINT32>(codesBefore));

  if (!context.ExpectStatus(context.StartDriver("HiiDatabaseService"), EFI_SUCCESS, "hii-start")) return;
  if (!context.ExpectStatus(context.StartDriver("BuiltinFont"), EFI_SUCCESS, "font-start")) return;
  if (!context.ExpectStatus(context.StartDriver("EnglishCollation"), EFI_SUCCESS, "start")) return;

  // Reports its own failures and returns nothing, so the variable and collation checks below run
  // regardless.
  CheckFontRegistered(context);

  UINT8 lang[8] = {}, codes[64] = {};
  UINTN langSize = ReadLanguageVariable(context, u"Lang", lang, sizeof lang);
  UINTN codesSize = ReadLanguageVariable(context, u"LangCodes", codes, sizeof codes);
  // A "Lang" that was already there is not judged; only one that could not be read before must now
  // be "eng", three bytes without a terminator.
  if (langBefore == 0) {
    context.Expect(langSize == 3 && MemoryCompare(lang, "eng", 3) == 0, "lang", "\"Lang\" is %u bytes",
                   static_cast<UINT32>(langSize));
  }
  context.Expect(ContainsCode(codes, codesSize, "eng"), "lang-codes", "\"LangCodes\" (%u bytes) lacks eng",
                 static_cast<UINT32>(codesSize));

  CheckCollation(context);
}

// Nothing here removes the font package, while the HiiDatabaseService check expects handle 1 and
// an empty database at its end, so this check has to run after that one.
constinit const target::TargetCheck kEnglishCollationCheck = {
    .Driver = "EnglishCollation",
    .Order = target::kOrderConsumer,
    .Run = RunEnglishCollationCheck,
};
FW_TARGET_CHECK(kEnglishCollationCheck);

}  // namespace
