// EnglishCollation: registers the platform's fonts and languages with the HII database, then
// installs the English Unicode collation protocol.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/UnicodeCollation.h"

// The one pool block CollationSetup builds: the upper-case map, a table nothing reads, and the
// FAT legality table (bit 0 set for a character allowed in a FAT name).
struct CollationTables {
  UINT8 Upcase[256];
  UINT8 Unused[256];
  UINT8 FatLegal[256];
};
static_assert(sizeof(CollationTables) == 768);
static_assert(offsetof(CollationTables, FatLegal) == 512);

inline constexpr UINT8 FAT_LEGAL = 0x01;

// Builds the tables and installs the collation protocol on a new handle.
EFI_STATUS CollationSetup();
// For every font provider, in handle order: its language goes into "Lang" only when "Lang" does
// not exist yet (so in practice the first provider's, on a first start), is appended to
// "LangCodes" unless a whole code there already equals it, and is written to "BackupLang" only
// together with a newly created "LangCodes"; its glyphs are registered with the HII database.
// The result is the last provider's NewPack status (an earlier provider's failed NewPack does
// not show), or the error that ended the walk early.
EFI_STATUS RegisterFontsAndLanguages();

// The collation members (This is never looked at).
INTN EFIAPI EngStriColl(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* s1, CHAR16* s2);
BOOLEAN EFIAPI EngMetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, CHAR16* Pattern);
VOID EFIAPI EngStrLwr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
VOID EFIAPI EngStrUpr(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
VOID EFIAPI EngFatToStr(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat, CHAR16* String);
BOOLEAN EFIAPI EngStrToFat(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String, UINTN FatSize, CHAR8* Fat);
