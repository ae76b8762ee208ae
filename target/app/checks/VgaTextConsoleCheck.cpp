// VgaTextConsole on the machine's real VGA adapter. The application plays the platform's part:
// PCI I/O on the display function and a VGA_TEXT_ACCESS_PROTOCOL whose ModeSwitch programs the
// adapter into 80x25 or 80x50 text as a mode set does (every register of the text mode, then the
// system font into the character generator). The check then reads the text buffer at 0xB8000 and
// the CRTC registers back from the adapter itself.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/FontProvider.h"
#include "protocols/PciIo.h"
#include "protocols/SimpleTextOut.h"
#include "protocols/VgaTextAccess.h"

namespace {

// ---- the adapter's registers ----
namespace vga {
constexpr UINT16 kAttributeIndex = 0x3C0;  // index and data through one port, by flip-flop
constexpr UINT16 kMiscOutputWrite = 0x3C2;
constexpr UINT16 kSequencerIndex = 0x3C4;
constexpr UINT16 kSequencerData = 0x3C5;
constexpr UINT16 kGraphicsIndex = 0x3CE;
constexpr UINT16 kGraphicsData = 0x3CF;
constexpr UINT16 kCrtcIndex = 0x3D4;
constexpr UINT16 kCrtcData = 0x3D5;
constexpr UINT16 kInputStatus1 = 0x3DA;  // a read resets the attribute flip-flop
constexpr UINT16 kDacPixelMask = 0x3C6;
constexpr UINT16 kDacWriteIndex = 0x3C8;
constexpr UINT16 kDacData = 0x3C9;  // red, green, blue, 6 bits each
// The adapter's extended display interface (linear framebuffer modes), turned off for text.
constexpr UINT16 kDisplayIndex = 0x1CE;
constexpr UINT16 kDisplayData = 0x1CF;
constexpr UINT16 kDisplayEnable = 0x04;

constexpr UINT8 kSeqMapMask = 0x02;
constexpr UINT8 kSeqMemoryMode = 0x04;
constexpr UINT8 kGcReadMap = 0x04;
constexpr UINT8 kGcMode = 0x05;
constexpr UINT8 kGcMisc = 0x06;
constexpr UINT8 kCrtcMaxScanLine = 0x09;
constexpr UINT8 kCrtcCursorStart = 0x0A;
constexpr UINT8 kCrtcCursorEnd = 0x0B;
constexpr UINT8 kCrtcCursorHigh = 0x0E;
constexpr UINT8 kCrtcCursorLow = 0x0F;
constexpr UINT8 kCrtcUnderline = 0x14;
constexpr UINT8 kCrtcVerticalRetraceEnd = 0x11;
constexpr UINT8 kCrtcProtect = 0x80;  // vertical retrace end bit 7: registers 0-7 read-only
constexpr UINT8 kAttributeVideoOn = 0x20;

constexpr UINTN kTextBuffer = 0xB8000;
constexpr UINTN kGraphicsWindow = 0xA0000;
constexpr UINTN kGlyphSlot = 32;  // bytes per character in the character generator
}  // namespace vga

// The 80-column colour text mode with 16-line cells: misc output, sequencer, CRTC, graphics
// controller and attribute controller values.
constexpr UINT8 kMiscOutput = 0x67;
constexpr UINT8 kSequencer[] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr UINT8 kCrtc[] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                           0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr UINT8 kGraphics[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr UINT8 kAttribute[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

// The colour each attribute palette register selects, as 6-bit red, green, blue: the 16
// colours of the text attributes.
struct DacColour {
  UINT8 index, red, green, blue;
};
constexpr DacColour kDacColours[] = {
    {0x00, 0, 0, 0},    {0x01, 0, 0, 42},   {0x02, 0, 42, 0},   {0x03, 0, 42, 42},
    {0x04, 42, 0, 0},   {0x05, 42, 0, 42},  {0x14, 42, 21, 0},  {0x07, 42, 42, 42},
    {0x38, 21, 21, 21}, {0x39, 21, 21, 63}, {0x3A, 21, 63, 21}, {0x3B, 21, 63, 63},
    {0x3C, 63, 21, 21}, {0x3D, 63, 21, 63}, {0x3E, 63, 63, 21}, {0x3F, 63, 63, 63},
};

void WriteIndexed(UINT16 index, UINT16 data, UINT8 reg, UINT8 value) {
  PortWrite8(index, reg);
  PortWrite8(data, value);
}
UINT8 ReadCrtc(UINT8 reg) {
  PortWrite8(vga::kCrtcIndex, reg);
  return PortRead8(vga::kCrtcData);
}

// The line-drawing and block characters of code page 437 the consoles use, which the system font
// has no glyphs for: the arms of each (0 none, 1 single, 2 double) or a fill pattern.
struct LineGlyph {
  UINT8 code, up, down, left, right;
};
constexpr LineGlyph kLineGlyphs[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// One line-drawing glyph of `height` lines: vertical arms on column 3 (double: 2 and 5), horizontal
// arms on the middle line (double: one above and one below).
void DrawLineGlyph(const LineGlyph& g, UINTN base, UINT8 height) {
  const UINT8 middle = static_cast<UINT8>(height / 2 - 1);
  for (UINT8 line = 0; line < height; ++line) {
    UINT8 bits = 0;
    const bool above = line <= middle, below = line >= middle;
    const UINT8 up = above ? g.up : 0, down = below ? g.down : 0;
    const UINT8 vertical = up > down ? up : down;
    if (vertical == 1) bits |= 0x10;
    if (vertical == 2) bits |= 0x24;
    const UINT8 horizontal = g.left > g.right ? g.left : g.right;
    const bool single = horizontal == 1 && line == middle;
    const bool dbl = horizontal == 2 && (line + 1 == middle || line == middle + 1);
    if (single || dbl) {
      if ((g.left == 1 && single) || (g.left == 2 && dbl)) bits |= 0xF0;
      if ((g.right == 1 && single) || (g.right == 2 && dbl)) bits |= 0x1F;
    }
    MmioWrite8(base + line, bits);
  }
}

// The system font (if a font provider is there) into plane 2, the character generator: each
// glyph's middle 16 rows for 16-line cells, pairs of them merged for 8-line cells.
void LoadFont(UINT8 cellHeight) {
  FONT_PROVIDER_PROTOCOL* font = nullptr;
  if (EFI_ERROR(TheBootServices->LocateProtocol(&FONT_PROVIDER_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&font))) ||
      font == nullptr || font->NarrowGlyphList == nullptr) {
    return;
  }
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, vga::kSeqMapMask, 0x04);
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, vga::kSeqMemoryMode, 0x06);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcReadMap, 0x02);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcMode, 0x00);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcMisc, 0x04);
  for (UINTN slot = 0; slot < 256 * vga::kGlyphSlot; ++slot) MmioWrite8(vga::kGraphicsWindow + slot, 0);
  for (UINTN i = 0; i < font->NarrowCount; ++i) {
    const EFI_NARROW_GLYPH& glyph = font->NarrowGlyphList[i];
    if (glyph.UnicodeWeight > 0xFF) continue;
    const UINTN base = vga::kGraphicsWindow + glyph.UnicodeWeight * vga::kGlyphSlot;
    for (UINTN line = 0; line < cellHeight; ++line) {
      UINT8 bits = cellHeight == 16 ? glyph.GlyphCol1[line + 2] : glyph.GlyphCol1[2 * line + 2] | glyph.GlyphCol1[2 * line + 3];
      MmioWrite8(base + line, bits);
    }
  }
  for (const LineGlyph& g : kLineGlyphs) DrawLineGlyph(g, vga::kGraphicsWindow + g.code * vga::kGlyphSlot, cellHeight);
  for (UINT8 line = 0; line < cellHeight; ++line) {
    MmioWrite8(vga::kGraphicsWindow + 0xDB * vga::kGlyphSlot + line, 0xFF);                     // full block
    MmioWrite8(vga::kGraphicsWindow + 0xB0 * vga::kGlyphSlot + line, line % 2 == 0 ? 0x88 : 0x22);  // light shade
  }
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, vga::kSeqMapMask, kSequencer[vga::kSeqMapMask]);
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, vga::kSeqMemoryMode, kSequencer[vga::kSeqMemoryMode]);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcReadMap, kGraphics[vga::kGcReadMap]);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcMode, kGraphics[vga::kGcMode]);
  WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, vga::kGcMisc, kGraphics[vga::kGcMisc]);
}

// Programs every register of the text mode; mode 1 differs in its 8-line cells.
void ProgramTextMode(UINTN mode) {
  const UINT8 cellHeight = mode == 1 ? 8 : 16;
  PortWrite16(vga::kDisplayIndex, vga::kDisplayEnable);
  PortWrite16(vga::kDisplayData, 0);
  PortWrite8(vga::kMiscOutputWrite, kMiscOutput);
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, 0x00, 0x01);  // synchronous reset
  for (UINT8 i = 1; i < sizeof kSequencer; ++i) WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, i, kSequencer[i]);
  WriteIndexed(vga::kSequencerIndex, vga::kSequencerData, 0x00, kSequencer[0]);
  WriteIndexed(vga::kCrtcIndex, vga::kCrtcData, vga::kCrtcVerticalRetraceEnd,
               kCrtc[vga::kCrtcVerticalRetraceEnd] & ~vga::kCrtcProtect);
  for (UINT8 i = 0; i < sizeof kCrtc; ++i) {
    UINT8 value = kCrtc[i];
    if (i == vga::kCrtcVerticalRetraceEnd) value &= ~vga::kCrtcProtect;
    if (i == vga::kCrtcMaxScanLine) value = static_cast<UINT8>((value & ~0x1F) | (cellHeight - 1));
    if (i == vga::kCrtcUnderline) value = static_cast<UINT8>(cellHeight - 1);
    // The cursor shape and location are the console's.
    if (i == vga::kCrtcCursorStart || i == vga::kCrtcCursorEnd || i == vga::kCrtcCursorHigh || i == vga::kCrtcCursorLow) {
      continue;
    }
    WriteIndexed(vga::kCrtcIndex, vga::kCrtcData, i, value);
  }
  for (UINT8 i = 0; i < sizeof kGraphics; ++i) WriteIndexed(vga::kGraphicsIndex, vga::kGraphicsData, i, kGraphics[i]);
  PortRead8(vga::kInputStatus1);
  for (UINT8 i = 0; i < sizeof kAttribute; ++i) {
    PortWrite8(vga::kAttributeIndex, i);
    PortWrite8(vga::kAttributeIndex, kAttribute[i]);
  }
  PortWrite8(vga::kAttributeIndex, vga::kAttributeVideoOn);
  PortWrite8(vga::kDacPixelMask, 0xFF);
  for (const DacColour& c : kDacColours) {
    PortWrite8(vga::kDacWriteIndex, c.index);
    PortWrite8(vga::kDacData, c.red);
    PortWrite8(vga::kDacData, c.green);
    PortWrite8(vga::kDacData, c.blue);
  }
  LoadFont(cellHeight);
}

// ---- the text access protocol the application offers ----
constinit UINTN gModeSwitches = 0;

EFI_STATUS EFIAPI ModeSwitch(VGA_TEXT_ACCESS_PROTOCOL* This, UINTN ModeNumber) {
  ++gModeSwitches;
  if (This == nullptr || ModeNumber >= This->ModeCount || ModeNumber > 1) return EFI_UNSUPPORTED;
  ProgramTextMode(ModeNumber);
  return EFI_SUCCESS;
}

constinit VGA_TEXT_ACCESS_PROTOCOL gTextAccess = {
    .ModeSwitch = ModeSwitch,
    .TextBufferOffset = vga::kTextBuffer,
    .CrtcIndexPortOffset = vga::kCrtcIndex,
    .CrtcDataPortOffset = vga::kCrtcData,
    .TextBufferBar = EFI_PCI_IO_PASS_THROUGH_BAR,
    .CrtcIndexPortBar = EFI_PCI_IO_PASS_THROUGH_BAR,
    .CrtcDataPortBar = EFI_PCI_IO_PASS_THROUGH_BAR,
    .ModeCount = 2,
};

// ---- reading the screen back ----
UINT16 CellAt(UINTN column, UINTN row, UINTN columns = 80) { return MmioRead16(vga::kTextBuffer + 2 * (row * columns + column)); }
UINT16 CursorLocation() { return static_cast<UINT16>(ReadCrtc(vga::kCrtcCursorHigh) << 8 | ReadCrtc(vga::kCrtcCursorLow)); }

// The first cell of rows [first, last) that is not `cell`, or -1.
INTN FirstCellNot(UINT16 cell, UINTN first, UINTN last) {
  for (UINTN i = first * 80; i < last * 80; ++i) {
    if (MmioRead16(vga::kTextBuffer + 2 * i) != cell) return static_cast<INTN>(i);
  }
  return -1;
}

// Whether row `row` starts with the ASCII `text` in `attribute`.
bool RowStartsWith(UINTN row, const char* text, UINT8 attribute) {
  for (UINTN c = 0; text[c] != 0; ++c) {
    if (CellAt(c, row) != static_cast<UINT16>(attribute << 8 | static_cast<UINT8>(text[c]))) return false;
  }
  return true;
}

UINTN FindDisplayDevice() {
  for (UINTN device = 0; device < 32; ++device) {
    const UINT32 id = MmioRead32(PcieConfigAddress(static_cast<UINT8>(device), 0, 0x00));
    if ((id & 0xFFFF) == 0xFFFF) continue;
    const UINT32 classCode = MmioRead32(PcieConfigAddress(static_cast<UINT8>(device), 0, 0x08)) >> 8;
    if (classCode == 0x030000) return device;
  }
  return 32;
}

EFI_STATUS Print(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con, const CHAR16* text) {
  CHAR16 buffer[160];
  UINTN i = 0;
  for (; text[i] != 0 && i + 1 < sizeof buffer / sizeof buffer[0]; ++i) buffer[i] = text[i];
  buffer[i] = 0;
  return con->OutputString(con, buffer);
}

void RunVgaTextConsoleCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  const UINTN device = FindDisplayDevice();
  if (!context.Expect(device < 32, "adapter", "no VGA-compatible display function on bus 0")) return;
  context.Info("display function at device %u", static_cast<UINT32>(device));
  context.StartDriver("BuiltinFont");  // the font the mode switch loads, when it is there

  EFI_HANDLE controller = nullptr;
  if (!context.ExpectStatus(target::PciIoInstall(device, 0, &controller), EFI_SUCCESS, "pci-io")) return;
  EFI_STATUS status = bs->InstallProtocolInterface(&controller, &VGA_TEXT_ACCESS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                   &gTextAccess);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "text-access")) return;
  // Something on the screen before the console starts, so that the clear is seen.
  ProgramTextMode(0);
  for (UINTN i = 0; i < 80 * 50; ++i) MmioWrite16(vga::kTextBuffer + 2 * i, 0x4E23);

  if (!context.ExpectStatus(context.StartDriver("VgaTextConsole"), EFI_SUCCESS, "load")) return;
  status = bs->ConnectController(controller, nullptr, nullptr, FALSE);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "connect")) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con = nullptr;
  status = bs->HandleProtocol(controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, reinterpret_cast<VOID**>(&con));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "text-output-on-controller") || con == nullptr) return;

  // Start: cleared white on black in 80x25, the cursor visible at 0,0 with the 16-line shape.
  const INTN notBlank = FirstCellNot(0x0F20, 0, 25);
  context.Expect(notBlank < 0, "start-cleared-white-on-black", "cell %d is %x", static_cast<INT32>(notBlank),
                 notBlank < 0 ? 0 : MmioRead16(vga::kTextBuffer + 2 * notBlank));
  context.Expect(gModeSwitches == 1 && (ReadCrtc(vga::kCrtcMaxScanLine) & 0x1F) == 15, "start-mode-80x25",
                 "%u mode switches, maximum scan line %x", static_cast<UINT32>(gModeSwitches),
                 ReadCrtc(vga::kCrtcMaxScanLine));
  context.Expect(CursorLocation() == 0 && ReadCrtc(vga::kCrtcCursorStart) == 0x0E && ReadCrtc(vga::kCrtcCursorEnd) == 0x0F,
                 "start-cursor-home-visible", "location %u, shape %x-%x", CursorLocation(),
                 ReadCrtc(vga::kCrtcCursorStart), ReadCrtc(vga::kCrtcCursorEnd));

  // Text, box drawing, and a character it has no glyph for.
  status = Print(con, u"A");
  context.Expect(status == EFI_SUCCESS && CellAt(0, 0) == 0x0F41 && CursorLocation() == 1, "text-cell-and-cursor",
                 "%r, cell %x, cursor %u", status, CellAt(0, 0), CursorLocation());
  con->SetAttribute(con, 0x1E);
  Print(con, u"\r\n\x2554\x2550\x2557\x2591\x00E9");
  const UINT16 expected[] = {0x1EC9, 0x1ECD, 0x1EBB, 0x1EB0, 0x1E3F};
  bool box = true;
  for (UINTN i = 0; i < 5; ++i) box = box && CellAt(i, 1) == expected[i];
  context.Expect(box, "box-drawing-cp437", "row 1: %x %x %x %x %x", CellAt(0, 1), CellAt(1, 1), CellAt(2, 1),
                 CellAt(3, 1), CellAt(4, 1));

  // The last cell of the screen scrolls it one row; the cursor goes to 0,24.
  con->SetAttribute(con, 0x0F);
  con->SetCursorPosition(con, 0, 2);
  Print(con, u"third row");
  con->SetCursorPosition(con, 79, 24);
  Print(con, u"Z");
  context.Expect(RowStartsWith(0, "\xC9\xCD\xBB", 0x1E) && RowStartsWith(1, "third row", 0x0F) &&
                     CellAt(79, 23) == 0x0F5A && FirstCellNot(0x0F20, 24, 25) < 0 && CursorLocation() == 24 * 80,
                 "scroll-at-the-last-cell", "row 0 starts %x, row 1 %x, 79,23 %x, cursor %u", CellAt(0, 0),
                 CellAt(0, 1), CellAt(79, 23), CursorLocation());

  // 80x50: the adapter switched to 8-line cells; the cursor shape and the last cell.
  status = con->SetMode(con, 1);
  context.Expect(status == EFI_SUCCESS && (ReadCrtc(vga::kCrtcMaxScanLine) & 0x1F) == 7, "mode-80x50",
                 "%r, maximum scan line %x", status, ReadCrtc(vga::kCrtcMaxScanLine));
  con->ClearScreen(con);
  con->EnableCursor(con, TRUE);
  con->SetCursorPosition(con, 79, 49);
  context.Expect(ReadCrtc(vga::kCrtcCursorStart) == 0x06 && ReadCrtc(vga::kCrtcCursorEnd) == 0x07 &&
                     ReadCrtc(vga::kCrtcCursorHigh) == 0x0F && ReadCrtc(vga::kCrtcCursorLow) == 0x9F,
                 "mode-80x50-cursor", "shape %x-%x, location %u", ReadCrtc(vga::kCrtcCursorStart),
                 ReadCrtc(vga::kCrtcCursorEnd), CursorLocation());
  con->SetCursorPosition(con, 0, 49);
  Print(con, u"bottom");
  context.Expect(RowStartsWith(49, "bottom", 0x0F), "mode-80x50-last-row", "row 49 starts %x", CellAt(0, 49));
  context.ExpectStatus(con->SetMode(con, 2), EFI_UNSUPPORTED, "mode-beyond-count");

  // Hidden cursor: only the off bit.
  con->EnableCursor(con, FALSE);
  context.Expect((ReadCrtc(vga::kCrtcCursorStart) & 0x20) != 0 && ReadCrtc(vga::kCrtcCursorEnd) == 0x07,
                 "cursor-hidden", "start %x end %x", ReadCrtc(vga::kCrtcCursorStart), ReadCrtc(vga::kCrtcCursorEnd));

  // Back to 80x25, and a screen a person can recognise for the runner's picture.
  status = con->Reset(con, FALSE);
  con->EnableCursor(con, TRUE);
  context.Expect(status == EFI_SUCCESS && (ReadCrtc(vga::kCrtcMaxScanLine) & 0x1F) == 15 && FirstCellNot(0x0F20, 0, 25) < 0,
                 "reset-80x25-cleared", "%r", status);
  con->SetAttribute(con, 0x1F);
  Print(con, u"\x2554\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550"
             u"\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2557\r\n");
  Print(con, u"\x2551 VgaTextConsole on     \x2551\r\n\x2551 the real adapter      \x2551\r\n");
  Print(con, u"\x255A\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x2550"
             u"\x2550\x2550\x2550\x2550\x2550\x2550\x2550\x255D\r\n");
  con->SetAttribute(con, 0x0E);
  Print(con, u"\x2591\x2591\x2588\x2588 yellow on black, then the cursor: ");
  context.Info("vga-screen-ready");
  bs->Stall(1500000);  // time for the runner to take its picture of the screen

  // Stop: the console goes, the screen stays.
  status = bs->DisconnectController(controller, nullptr, nullptr);
  VOID* left = nullptr;
  context.Expect(status == EFI_SUCCESS &&
                     EFI_ERROR(bs->HandleProtocol(controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &left)) &&
                     CellAt(0, 0) == 0x1FC9,
                 "stop-keeps-the-screen", "%r, cell %x", status, CellAt(0, 0));
}

constinit const target::TargetCheck kVgaTextConsoleCheck = {
    .Driver = "VgaTextConsole",
    .Order = target::kOrderConsumer,
    .Run = RunVgaTextConsoleCheck,
};
FW_TARGET_CHECK(kVgaTextConsoleCheck);

}  // namespace
