// BuiltinFont: publishes the built-in font, tagged "eng", as a FONT_PROVIDER_PROTOCOL record on
// a new handle. The record and the glyphs are static data and never change after entry.
#include "BuiltinFont.h"

namespace {

CHAR8 gFontLanguage[] = "eng";

constinit FONT_PROVIDER_PROTOCOL gFontProvider = {
    .NarrowGlyphList = gBuiltinGlyphs.Glyphs,
    .WideGlyphList = nullptr,
    .NarrowCount = BUILTIN_FONT_GLYPH_COUNT,
    .WideCount = 0,
    .FontLanguage = gFontLanguage,
};

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  EFI_HANDLE handle = nullptr;
  return TheBootServices->InstallProtocolInterface(&handle, &FONT_PROVIDER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                   &gFontProvider);
}
