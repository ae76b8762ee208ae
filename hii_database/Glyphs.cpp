// The glyph store: one narrow and one wide slot per 16-bit code point, filled by font packs,
// read by GetGlyph, GlyphToBlt and TestString. An empty slot shows a checkerboard so a console
// can draw something for a character the font lacks.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

// The fill pattern: 19 rows alternating 0xAA and 0x55, starting and ending with 0xAA.
constexpr UINT8 FillRow(UINTN row) { return (row & 1) == 0 ? 0xAA : 0x55; }

void WriteFillPattern(UINT8* column) {
  for (UINTN row = 0; row < EFI_GLYPH_HEIGHT; ++row) column[row] = FillRow(row);
}

bool IsFillPattern(const UINT8* column) {
  for (UINTN row = 0; row < EFI_GLYPH_HEIGHT; ++row) {
    if (column[row] != FillRow(row)) return false;
  }
  return true;
}

bool IsWidthControl(CHAR16 c) { return c == NARROW_CHAR || c == WIDE_CHAR; }

// The slot of `c` in the table of the given width, as the glyph record it holds.
UINT8* GlyphSlot(GlyphStore* store, CHAR16 c, bool wide) {
  return wide ? reinterpret_cast<UINT8*>(&store->WideTable[c]) : reinterpret_cast<UINT8*>(&store->NarrowTable[c]);
}

bool SlotEmpty(const UINT8* slot) { return ReadU16(slot) == 0; }
UINT8 SlotAttributes(const UINT8* slot) { return slot[offsetof(EFI_NARROW_GLYPH, Attributes)]; }

// Fills table[filled, total) with copies of table[0, filled), doubling the filled part each
// time, so the work is a few long copies instead of a loop over every slot. The copies go
// through the boot service, as large copies in drivers do.
void FillByDoubling(UINT8* table, UINTN filled, UINTN total) {
  while (filled < total) {
    UINTN n = filled < total - filled ? filled : total - filled;
    TheBootServices->CopyMem(table + filled, table, n);
    filled += n;
  }
}

}  // namespace

// Writes every byte of the store, which may come uninitialised from the pool: each glyph slot
// empty (code point and attributes 0, the wide slot's pad 0) with the fill pattern in its bitmap
// columns; the key tables, the flag and the combining buffer zero. The first two narrow slots and
// the first wide slot are written out (44 bytes each, so every later copy stays word-aligned),
// then each table is filled by copying its front.
void GlyphStoreInitialize(GlyphStore* store) {
  static_assert(sizeof(store->NarrowTable) % (2 * sizeof(EFI_NARROW_GLYPH)) == 0);
  for (UINTN c = 0; c < 2; ++c) {
    store->NarrowTable[c].UnicodeWeight = 0;
    store->NarrowTable[c].Attributes = 0;
    WriteFillPattern(store->NarrowTable[c].GlyphCol1);
  }
  EFI_WIDE_GLYPH& wide = store->WideTable[0];
  wide.UnicodeWeight = 0;
  wide.Attributes = 0;
  WriteFillPattern(wide.GlyphCol1);
  WriteFillPattern(wide.GlyphCol2);
  for (UINT8& pad : wide.Pad) pad = 0;
  FillByDoubling(reinterpret_cast<UINT8*>(store->NarrowTable), 2 * sizeof(EFI_NARROW_GLYPH), sizeof(store->NarrowTable));
  FillByDoubling(reinterpret_cast<UINT8*>(store->WideTable), sizeof(EFI_WIDE_GLYPH), sizeof(store->WideTable));
  UINT8* rest = reinterpret_cast<UINT8*>(store->FirstKeyLayout);
  TheBootServices->SetMem(rest, sizeof(GlyphStore) - offsetof(GlyphStore, FirstKeyLayout), 0);
}

// Copies each glyph of a (validated) font pack into its empty slot; a filled slot keeps the glyph
// of the first font that brought the code point.
void MergeFontPack(GlyphStore* store, const UINT8* fontPack) {
  const auto* font = reinterpret_cast<const EFI_HII_FONT_PACK*>(fontPack);
  const UINT8* glyph = fontPack + sizeof(EFI_HII_FONT_PACK);
  for (UINT32 i = 0; i < font->NumberOfNarrowGlyphs; ++i, glyph += sizeof(EFI_NARROW_GLYPH)) {
    EFI_NARROW_GLYPH* slot = &store->NarrowTable[ReadU16(glyph)];
    if (slot->UnicodeWeight == 0) MemoryCopy(slot, glyph, sizeof(EFI_NARROW_GLYPH));
  }
  for (UINT32 i = 0; i < font->NumberOfWideGlyphs; ++i, glyph += sizeof(EFI_WIDE_GLYPH)) {
    EFI_WIDE_GLYPH* slot = &store->WideTable[ReadU16(glyph)];
    if (slot->UnicodeWeight == 0) MemoryCopy(slot, glyph, sizeof(EFI_WIDE_GLYPH));
  }
}

// Returns the glyph of Source[*Index] in the width mode in force there and advances *Index.
// *InternalStatus carries the mode between calls over one string (0 before the first call).
// A non-spacing glyph is combined by OR with the glyphs after it, up to and including the first
// spacing one; the result is left in the store's combining buffer and *GlyphBuffer points there.
// The combination stops before a 0, a width control character or a character without a glyph.
EFI_STATUS EFIAPI HiiGetGlyph(EFI_HII_PROTOCOL* This, CHAR16* Source, UINT16* Index, UINT8** GlyphBuffer,
                              UINT16* BitWidth, UINT32* InternalStatus) {
  if (This == nullptr || Source == nullptr || Index == nullptr || GlyphBuffer == nullptr || BitWidth == nullptr ||
      InternalStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GlyphStore* store = InstanceFromHii(This)->Glyphs;
  UINT32 i = *Index;
  if (IsWidthControl(Source[i])) *InternalStatus = 0;

  bool wide = false;
  if (*InternalStatus == 0) {
    for (UINT32 j = i + 1; j-- > 0;) {
      if (IsWidthControl(Source[j])) {
        *InternalStatus = Source[j];
        wide = Source[j] == WIDE_CHAR;
        if (j == i) ++i;  // the control character is consumed
        break;
      }
    }
  } else {
    wide = *InternalStatus == WIDE_CHAR;
  }

  *BitWidth = wide ? 16 : 8;
  UINT8* slot = GlyphSlot(store, Source[i], wide);
  *GlyphBuffer = slot;
  if (SlotEmpty(slot)) {
    *Index = static_cast<UINT16>(i + 1);
    return EFI_NOT_FOUND;
  }
  if ((SlotAttributes(slot) & EFI_GLYPH_NON_SPACING) == 0) {
    *Index = static_cast<UINT16>(i + 1);
    return EFI_SUCCESS;
  }

  EFI_WIDE_GLYPH* combined = &store->Combined;
  UINTN recordBytes = wide ? sizeof(EFI_WIDE_GLYPH) : sizeof(EFI_NARROW_GLYPH);
  MemoryCopy(combined, slot, recordBytes);
  UINT8* last = slot;
  while ((SlotAttributes(last) & EFI_GLYPH_NON_SPACING) != 0) {
    CHAR16 next = Source[i + 1];
    if (next == 0 || IsWidthControl(next)) break;
    UINT8* nextSlot = GlyphSlot(store, next, wide);
    if (SlotEmpty(nextSlot)) break;
    for (UINTN row = 0; row < EFI_GLYPH_HEIGHT; ++row) {
      combined->GlyphCol1[row] |= nextSlot[offsetof(EFI_WIDE_GLYPH, GlyphCol1) + row];
      if (wide) combined->GlyphCol2[row] |= nextSlot[offsetof(EFI_WIDE_GLYPH, GlyphCol2) + row];
    }
    combined->UnicodeWeight = next;
    last = nextSlot;
    ++i;
  }
  combined->Attributes = static_cast<UINT8>(SlotAttributes(last) & ~EFI_GLYPH_NON_SPACING);
  *GlyphBuffer = reinterpret_cast<UINT8*>(combined);
  *Index = static_cast<UINT16>(i + 1);
  return EFI_SUCCESS;
}

// Expands the first column of a glyph record into Width x Height pixels of a strip Count glyphs
// wide. Rows past the glyph's 19 and bits above bit 7 are background.
EFI_STATUS EFIAPI HiiGlyphToBlt(EFI_HII_PROTOCOL* This, UINT8* GlyphBuffer, EFI_UGA_PIXEL Foreground,
                                EFI_UGA_PIXEL Background, UINTN Count, UINTN Width, UINTN Height,
                                EFI_UGA_PIXEL* BltBuffer) {
  if (Width == 0 || Height == 0) return EFI_SUCCESS;
  if (GlyphBuffer == nullptr || BltBuffer == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN row = 0; row < Height; ++row) {
    UINT8 bits = row < EFI_GLYPH_HEIGHT ? GlyphBuffer[offsetof(EFI_NARROW_GLYPH, GlyphCol1) + row] : 0;
    EFI_UGA_PIXEL* line = BltBuffer + row * Count * Width;
    for (UINTN x = 0; x < Width; ++x) {
      UINTN bit = Width - 1 - x;
      line[x] = bit < 8 && ((bits >> bit) & 1) != 0 ? Foreground : Background;
    }
  }
  return EFI_SUCCESS;
}

// Finds the first character of StringToTest, from *FirstMissing on, whose slot in the mode in
// force still shows the fill pattern. On success *GlyphBufferSize is the bytes of glyph records
// the tested characters need.
EFI_STATUS EFIAPI HiiTestString(EFI_HII_PROTOCOL* This, CHAR16* StringToTest, UINT32* FirstMissing,
                                UINT32* GlyphBufferSize) {
  if (This == nullptr || StringToTest == nullptr || FirstMissing == nullptr || GlyphBufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  GlyphStore* store = InstanceFromHii(This)->Glyphs;
  UINT32 position = *FirstMissing;
  if (position > WideStrLength(StringToTest)) return EFI_INVALID_PARAMETER;

  bool wide = false;
  for (UINT32 j = position; j-- > 0;) {
    if (IsWidthControl(StringToTest[j])) {
      wide = StringToTest[j] == WIDE_CHAR;
      break;
    }
  }
  bool lastTestedWide = false;
  UINT32 count = 0;
  for (; StringToTest[position] != 0; ++position) {
    CHAR16 c = StringToTest[position];
    if (IsWidthControl(c)) {
      wide = c == WIDE_CHAR;
      continue;
    }
    bool missing = wide ? IsFillPattern(store->WideTable[c].GlyphCol1) && IsFillPattern(store->WideTable[c].GlyphCol2)
                        : IsFillPattern(store->NarrowTable[c].GlyphCol1);
    if (missing) {
      *FirstMissing = position;
      return EFI_NOT_FOUND;
    }
    ++count;
    lastTestedWide = wide;
  }
  *GlyphBufferSize = count * (lastTestedWide ? sizeof(EFI_WIDE_GLYPH) : sizeof(EFI_NARROW_GLYPH));
  *FirstMissing = position;
  return EFI_SUCCESS;
}
