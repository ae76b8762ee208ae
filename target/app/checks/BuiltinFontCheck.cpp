// BuiltinFont on the target: the record as another implementation's loader leaves it (its
// pointers relocated into the loaded image), the 95 weights, and a few glyphs compared with their
// rows written out here.
#include "../Check.h"
#include "lib/DriverSupportLib.h"
#include "protocols/FontProvider.h"
#include "protocols/LoadedImage.h"

namespace {

// Rows run from top to bottom with one byte per row, the highest bit being the leftmost pixel. In
// 'A', 0x10 is the single-pixel tip and 0xFE the crossbar.
struct ExpectedGlyph {
  CHAR16 Character;
  UINT8 Rows[EFI_GLYPH_HEIGHT];
};

constexpr ExpectedGlyph kGlyphs[] = {
    {u' ', {}},
    // Capital on rows 4 to 14.
    {u'A', {0, 0, 0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
    // Small letter from row 7, descender to row 16.
    {u'g', {0, 0, 0, 0, 0, 0, 0, 0x76, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0, 0}},
    // The low line: row 16 alone, across the whole cell.
    {u'_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}},
};

// Tests whether a whole object lies inside the loaded image. The object's size is compared with
// the space left after its start, so no sum of address and size can wrap around. With base 0x1000,
// ImageSize 0x200 and p 0x11F0, 0x10 bytes remain: size 0x10 fits and 0x11 does not.
bool InImage(const EFI_LOADED_IMAGE_PROTOCOL* image, const VOID* p, UINTN size) {
  UINTN base = reinterpret_cast<UINTN>(image->ImageBase);
  UINTN at = reinterpret_cast<UINTN>(p);
  return at >= base && at - base <= image->ImageSize && size <= image->ImageSize - (at - base);
}

// Keeps the driver's image handle from StartDriver, because the later pointer test needs the
// bounds of that image.
void RunBuiltinFontCheck(target::CheckContext& context) {
  EFI_HANDLE driver = nullptr;
  if (!context.ExpectStatus(context.StartDriver("BuiltinFont", &driver), EFI_SUCCESS, "start")) return;
  EFI_BOOT_SERVICES* bs = context.BootServices();

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = bs->LocateHandleBuffer(ByProtocol, &FONT_PROVIDER_PROTOCOL_GUID, nullptr, &count, &handles);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "handles")) return;
  context.Expect(count == 1, "one-provider", "%u handles carry the protocol", static_cast<UINT32>(count));
  FONT_PROVIDER_PROTOCOL* font = nullptr;
  status = bs->HandleProtocol(handles[0], &FONT_PROVIDER_PROTOCOL_GUID, reinterpret_cast<VOID**>(&font));
  // Only the handle array is freed; the record that font points to belongs to the driver and is
  // used to the end of the check.
  bs->FreePool(handles);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "record")) return;

  // Returns on a mismatch because the code below indexes 95 narrow glyphs without testing the
  // count again.
  if (!context.Expect(font->NarrowCount == 95 && font->WideCount == 0 && font->WideGlyphList == nullptr, "counts",
                      "narrow %u, wide %u, wide list %p", font->NarrowCount, font->WideCount, font->WideGlyphList)) {
    return;
  }
  const CHAR8* language = font->FontLanguage;
  // The comparison stops at the first mismatch, so a shorter string is not read past its
  // terminator.
  context.Expect(language != nullptr && language[0] == 'e' && language[1] == 'n' && language[2] == 'g' &&
                     language[3] == 0,
                 "language", "FontLanguage is not \"eng\"");

  EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
  status = bs->HandleProtocol(driver, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&image));
  if (context.ExpectStatus(status, EFI_SUCCESS, "loaded-image")) {
    // A pointer left unrelocated would normally fall outside the image. The 4 bytes for the
    // language are "eng" and its NUL.
    context.Expect(InImage(image, font, sizeof *font) &&
                       InImage(image, font->NarrowGlyphList, 95 * sizeof(EFI_NARROW_GLYPH)) &&
                       InImage(image, language, 4),
                   "relocated", "record %p, glyphs %p, language %p outside the image at %p (%u bytes)", font,
                   font->NarrowGlyphList, language, image->ImageBase, static_cast<UINT32>(image->ImageSize));
  }

  UINTN gaps = 0;
  // Entry i must carry code point 0x20 + i, from the space at index 0 to '~' (0x7E) at index 94.
  for (UINT16 i = 0; i < 95; ++i) {
    if (font->NarrowGlyphList[i].UnicodeWeight != 0x20 + i || font->NarrowGlyphList[i].Attributes != 0) ++gaps;
  }
  context.Expect(gaps == 0, "weights", "%u glyphs out of code point order or with attributes", static_cast<UINT32>(gaps));

  UINTN wrong = 0;
  for (const ExpectedGlyph& g : kGlyphs) {
    // Indexes directly by code point, which relies on the order tested above: 'A' is 0x41 - 0x20 =
    // entry 33. Were the order broken, this would compare the wrong glyph and report it as well.
    const EFI_NARROW_GLYPH& stored = font->NarrowGlyphList[g.Character - 0x20];
    if (MemoryCompare(stored.GlyphCol1, g.Rows, EFI_GLYPH_HEIGHT) != 0) {
      ++wrong;
      context.Info("glyph U+%04x differs from its written-out rows", g.Character);
    }
  }
  context.Expect(wrong == 0, "glyph-rows", "%u of the sample glyphs differ", static_cast<UINT32>(wrong));
}

constinit const target::TargetCheck kBuiltinFontCheck = {
    .Driver = "BuiltinFont",
    .Order = target::kOrderProducer,
    .Run = RunBuiltinFontCheck,
};
FW_TARGET_CHECK(kBuiltinFontCheck);

}  // namespace
