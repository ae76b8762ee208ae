// The simple text output members of a VGA console. Cells are 16-bit words in the adapter's text
// buffer: the code page 437 character in the low byte, the EFI attribute unchanged in the high
// byte. Clearing and scrolling move two cells at a time with the PCI I/O fill and copy
// operations; the hardware cursor is reprogrammed once per string.
#include "CrtcRegisters.h"
#include "VgaTextConsole.h"
#include "console/BoxDrawingMap.h"

namespace {

constinit CHAR16 LineWrap[] = u"\r\n";

constexpr CHAR16 kNul = 0x0000;
constexpr CHAR16 kBackspace = 0x0008;
constexpr CHAR16 kLineFeed = 0x000A;
constexpr CHAR16 kCarriageReturn = 0x000D;

bool IsPrintableAscii(CHAR16 c) { return c >= 0x20 && c <= 0x7F; }

// The code page 437 byte of a box-drawing, block or arrow character, if the table has it.
bool BoxDrawingGlyph(CHAR16 c, UINT8* glyph) {
  for (const BoxDrawingEntry* entry = BoxDrawingMap; entry->Unicode != 0; ++entry) {
    if (entry->Unicode == c) {
      *glyph = entry->PcAnsi;
      return true;
    }
  }
  return false;
}

UINT8 GlyphOf(CHAR16 c) {
  UINT8 glyph = 0;
  if (BoxDrawingGlyph(c, &glyph)) return glyph;
  if (IsPrintableAscii(c)) return static_cast<UINT8>(c);
  return VGA_UNKNOWN_GLYPH;
}

// Two blank cells of the current attribute, as one 32-bit fill value.
UINT32 BlankPair(const VgaConsoleContext* context) {
  const UINT32 blank = (static_cast<UINT32>(context->TextOutMode.Attribute) << 8) | VGA_BLANK_CHARACTER;
  return blank | (blank << 16);
}

// Rows 1 to rows - 1 move up one row; the last row becomes blank.
void ScrollUp(VgaConsoleContext* context, UINTN columns, UINTN rows) {
  EFI_PCI_IO_PROTOCOL* pci = context->Pci;
  const VGA_TEXT_ACCESS_PROTOCOL* access = context->TextAccess;
  const UINT64 base = access->TextBufferOffset;
  pci->CopyMem(pci, EfiPciIoWidthUint32, access->TextBufferBar, base, access->TextBufferBar, base + 2 * columns,
               ((rows - 1) * columns) / 2);
  UINT32 fill = BlankPair(context);
  pci->Mem.Write(pci, EfiPciIoWidthFillUint32, access->TextBufferBar, base + 2 * (rows - 1) * columns, columns / 2,
                 &fill);
}

void WriteCell(VgaConsoleContext* context, UINTN columns, UINT8 glyph) {
  EFI_PCI_IO_PROTOCOL* pci = context->Pci;
  const VGA_TEXT_ACCESS_PROTOCOL* access = context->TextAccess;
  const EFI_SIMPLE_TEXT_OUTPUT_MODE& mode = context->TextOutMode;
  UINT16 cell = static_cast<UINT16>((mode.Attribute << 8) | glyph);
  const UINT64 offset =
      access->TextBufferOffset + 2 * (static_cast<UINT64>(mode.CursorRow) * columns + mode.CursorColumn);
  pci->Mem.Write(pci, EfiPciIoWidthUint16, access->TextBufferBar, offset, 1, &cell);
}

}  // namespace

// The same whatever ExtendedVerification says: background black, mode 0, a cleared screen.
EFI_STATUS EFIAPI VgaReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  LibReportStatusWithPath(EFI_PROGRESS_CODE, VGA_PROGRESS_RESET, 0, &GENERIC_CALLER_ID_GUID, context->ControllerPath);
  This->SetAttribute(This, static_cast<UINTN>(context->TextOutMode.Attribute & 0x0F));
  EFI_STATUS status = This->SetMode(This, VGA_MODE_80X25);
  if (EFI_ERROR(status)) return status;
  return This->ClearScreen(This);
}

EFI_STATUS EFIAPI VgaOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  EFI_SIMPLE_TEXT_OUTPUT_MODE& mode = context->TextOutMode;
  UINTN columns = 0;
  UINTN rows = 0;
  EFI_STATUS status = This->QueryMode(This, static_cast<UINTN>(mode.Mode), &columns, &rows);
  if (EFI_ERROR(status)) return status;
  const INT32 lastColumn = static_cast<INT32>(columns) - 1;
  const INT32 lastRow = static_cast<INT32>(rows) - 1;

  for (const CHAR16* c = String; *c != kNul; ++c) {
    switch (*c) {
      case kBackspace:
        if (mode.CursorColumn > 0) --mode.CursorColumn;
        break;
      case kLineFeed:
        if (mode.CursorRow == lastRow) ScrollUp(context, columns, rows);
        if (mode.CursorRow < lastRow) ++mode.CursorRow;
        break;
      case kCarriageReturn:
        mode.CursorColumn = 0;
        break;
      default:
        WriteCell(context, columns, GlyphOf(*c));
        if (mode.CursorColumn < lastColumn) {
          ++mode.CursorColumn;
        } else {
          This->OutputString(This, LineWrap);
        }
        break;
    }
  }
  PlaceHardwareCursor(context, static_cast<UINTN>(mode.CursorColumn), static_cast<UINTN>(mode.CursorRow), columns);
  return EFI_SUCCESS;
}

// Printable ASCII, NUL, BS, LF, CR and the box-drawing table; nothing else (not even TAB).
EFI_STATUS EFIAPI VgaTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  for (const CHAR16* c = String; *c != kNul; ++c) {
    if (IsPrintableAscii(*c) || *c == kBackspace || *c == kLineFeed || *c == kCarriageReturn) continue;
    UINT8 glyph = 0;
    if (!BoxDrawingGlyph(*c, &glyph)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VgaQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows) {
  const VgaConsoleContext* context = ContextFromTextOut(This);
  const bool offered = ModeNumber < static_cast<UINTN>(context->TextOutMode.MaxMode);
  if (offered && ModeNumber == VGA_MODE_80X25) {
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  if (offered && ModeNumber == VGA_MODE_80X50) {
    *Columns = 80;
    *Rows = 50;
    return EFI_SUCCESS;
  }
  *Columns = 0;
  *Rows = 0;
  return EFI_UNSUPPORTED;
}

// Clears the screen in the mode still in force, then has the adapter switch. The cursor shape
// stays as it was.
EFI_STATUS EFIAPI VgaSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  if (ModeNumber >= static_cast<UINTN>(context->TextOutMode.MaxMode)) return EFI_UNSUPPORTED;
  This->ClearScreen(This);
  context->TextOutMode.Mode = static_cast<INT32>(ModeNumber);
  return context->TextAccess->ModeSwitch(context->TextAccess, ModeNumber);
}

// Only remembered: the attribute applies to the next cell written or cleared.
EFI_STATUS EFIAPI VgaSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  if (Attribute > VGA_MAX_ATTRIBUTE) return EFI_UNSUPPORTED;
  ContextFromTextOut(This)->TextOutMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

// One fill of (columns x rows) / 2 blank pairs, then the cursor home.
EFI_STATUS EFIAPI VgaClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  UINTN columns = 0;
  UINTN rows = 0;
  EFI_STATUS status = This->QueryMode(This, static_cast<UINTN>(context->TextOutMode.Mode), &columns, &rows);
  if (EFI_ERROR(status)) return status;
  UINT32 fill = BlankPair(context);
  const VGA_TEXT_ACCESS_PROTOCOL* access = context->TextAccess;
  context->Pci->Mem.Write(context->Pci, EfiPciIoWidthFillUint32, access->TextBufferBar, access->TextBufferOffset,
                          (columns * rows) / 2, &fill);
  This->SetCursorPosition(This, 0, 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VgaSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  UINTN columns = 0;
  UINTN rows = 0;
  EFI_STATUS status = This->QueryMode(This, static_cast<UINTN>(context->TextOutMode.Mode), &columns, &rows);
  if (EFI_ERROR(status)) return status;
  if (Column >= columns || Row >= rows) return EFI_UNSUPPORTED;
  PlaceHardwareCursor(context, Column, Row, columns);
  context->TextOutMode.CursorColumn = static_cast<INT32>(Column);
  context->TextOutMode.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

// The shape of a visible cursor suits the mode's cell height; a hidden one only sets the
// cursor-off bit.
EFI_STATUS EFIAPI VgaEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  VgaConsoleContext* context = ContextFromTextOut(This);
  if (Visible) {
    const bool eightLineCells = context->TextOutMode.Mode == static_cast<INT32>(VGA_MODE_80X50);
    WriteCrtc(context, CRTC_CURSOR_START, eightLineCells ? CURSOR_START_8_LINE : CURSOR_START_16_LINE);
    WriteCrtc(context, CRTC_CURSOR_END, eightLineCells ? CURSOR_END_8_LINE : CURSOR_END_16_LINE);
  } else {
    WriteCrtc(context, CRTC_CURSOR_START, CRTC_CURSOR_START_OFF);
  }
  context->TextOutMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}
