// Unicode collation protocol: case-insensitive comparison and wildcard matching of CHAR16
// strings, case conversion, and conversion between CHAR16 strings and 8-bit FAT names.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_UNICODE_COLLATION_PROTOCOL_GUID = {
    0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

// < 0, 0 or > 0 as s1 sorts before, equal to or after s2 without regard to case.
typedef INTN(EFIAPI* EFI_UNICODE_COLLATION_STRICOLL)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* s1, CHAR16* s2);
// TRUE when the whole string matches the whole pattern ('*', '?', '[...]').
typedef BOOLEAN(EFIAPI* EFI_UNICODE_COLLATION_METAIMATCH)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String,
                                                          CHAR16* Pattern);
// Converts a 0-terminated string in place.
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_STRLWR)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_STRUPR)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String);
// At most FatSize bytes of Fat (fewer at a 0 byte) widened into String, which is then 0-terminated.
typedef VOID(EFIAPI* EFI_UNICODE_COLLATION_FATTOSTR)(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, CHAR8* Fat,
                                                    CHAR16* String);
// At most FatSize bytes written to Fat, no terminator; TRUE when a character was replaced.
typedef BOOLEAN(EFIAPI* EFI_UNICODE_COLLATION_STRTOFAT)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* String,
                                                       UINTN FatSize, CHAR8* Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  // 0-terminated list of three-letter language codes, e.g. "eng".
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 28);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, MetaiMatch) == 4);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, FatToStr) == 16);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, StrToFat) == 20);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, SupportedLanguages) == 24);
