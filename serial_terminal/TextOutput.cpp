// Text output of a serial terminal: Unicode text and console operations become bytes on the line
// in the dialect of the terminal's kind. One 80x25 mode; the driver tracks the cursor itself,
// since nothing is read back from the terminal. Members call each other through This.
#include "TerminalContext.h"
#include "console/BoxDrawingMap.h"

namespace {

constexpr CHAR16 kEsc = 0x1B;
constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kCarriageReturn = 0x0D;

// Control codes other than those in IsAllowedControl match neither test. ESC is one of them, which
// is why TerminalOutputString gives it a branch of its own.
bool IsPrintableAscii(CHAR16 c) { return c >= 0x20 && c <= 0x7F; }
bool IsAllowedControl(CHAR16 c) {
  return c == 0x00 || c == kBackspace || c == 0x09 || c == kLineFeed || c == kCarriageReturn;
}

// Finds a box-drawing, block or arrow character; only characters of the 0x21xx and 0x25xx
// blocks are looked up.
BOOLEAN BoxDrawingLookup(CHAR16 c, UINT8* pcAnsi, UINT8* ascii) {
  // The high byte rules out ordinary text without a table walk: U+2500 gives 0x25 and is searched
  // for, while "A" gives 0x00 and returns at once. The table ends at an entry whose Unicode is 0.
  UINT8 high = static_cast<UINT8>(c >> 8);
  if (high != 0x25 && high != 0x21) return FALSE;
  for (const BoxDrawingEntry* entry = BoxDrawingMap; entry->Unicode != 0; ++entry) {
    if (entry->Unicode != c) continue;
    // Either output may be null, so TerminalTestString can ask only whether the character is
    // known. On FALSE neither output is written.
    if (pcAnsi != nullptr) *pcAnsi = entry->PcAnsi;
    if (ascii != nullptr) *ascii = entry->Ascii;
    return TRUE;
  }
  return FALSE;
}

// One to three bytes hold any 16-bit value. U+00E9 becomes C3 A9, and U+2500 becomes E2 94 80.
void Utf8Encode(CHAR16 c, UINT8 bytes[3], UINTN* length) {
  if (c < 0x80) {
    bytes[0] = static_cast<UINT8>(c);
    *length = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<UINT8>(0xC0 | (c >> 6));
    bytes[1] = static_cast<UINT8>(0x80 | (c & 0x3F));
    *length = 2;
  } else {
    bytes[0] = static_cast<UINT8>(0xE0 | (c >> 12));
    bytes[1] = static_cast<UINT8>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<UINT8>(0x80 | (c & 0x3F));
    *length = 3;
  }
}

// Writes one of the driver's own escape sequences: ESC passes through on every kind.
EFI_STATUS OutputEscape(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* sequence) {
  TerminalContext* context = TerminalFromTextOut(This);
  // The flag is raised only for this one call. With it down, an ESC in a client's string becomes
  // "?" on the three kinds that are not VT-UTF8. TerminalOutputString also counts the sequence's
  // characters as cursor movement, so callers must set or restore the tracked position afterwards.
  context->PassEscape = TRUE;
  EFI_STATUS status = This->OutputString(This, sequence);
  context->PassEscape = FALSE;
  return status;
}

// Holds for 0 to 99, zero-padded: 5 gives "05" and 80 gives "80". No terminator is written, so it
// can fill in the middle of a sequence.
void PutTwoDigits(CHAR16* at, UINTN value) {
  at[0] = static_cast<CHAR16>(u'0' + (value / 10) % 10);
  at[1] = static_cast<CHAR16>(u'0' + value % 10);
}

// ANSI colour digit of each EFI colour value (black, blue, green, cyan, red, magenta, brown,
// light grey).
constexpr CHAR16 kAnsiColourDigit[8] = {u'0', u'4', u'2', u'6', u'1', u'5', u'3', u'7'};

}  // namespace

EFI_STATUS EFIAPI TerminalOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  TerminalContext* context = TerminalFromTextOut(This);
  EFI_SIMPLE_TEXT_OUTPUT_MODE* mode = &context->TextOutMode;
  if (mode->Mode != 0) return EFI_UNSUPPORTED;
  UINTN columns = 0;
  UINTN rows = 0;
  This->QueryMode(This, 0, &columns, &rows);
  // Signed, to compare with the INT32 cursor fields: 79 and 24 for the 80x25 mode.
  const INT32 lastColumn = static_cast<INT32>(columns) - 1;
  const INT32 lastRow = static_cast<INT32>(rows) - 1;
  bool warning = false;
  for (const CHAR16* at = String; *at != 0; ++at) {
    CHAR16 c = *at;
    UINT8 bytes[3];
    UINTN length = 1;
    if (context->TerminalKind == TerminalVtUtf8) {
      Utf8Encode(c, bytes, &length);
    } else {
      UINT8 pcAnsi = 0;
      UINT8 ascii = 0;
      if (BoxDrawingLookup(c, &pcAnsi, &ascii)) {
        // PC-ANSI gets the table's PcAnsi byte, VT-100 and VT-100+ its Ascii byte.
        bytes[0] = context->TerminalKind == TerminalPcAnsi ? pcAnsi : ascii;
      } else if (IsPrintableAscii(c) || IsAllowedControl(c)) {
        bytes[0] = static_cast<UINT8>(c);
      } else if (c == kEsc && context->PassEscape) {
        bytes[0] = static_cast<UINT8>(kEsc);
      } else {
        // An unknown character does not stop the string: "?" takes its place, and the warning is
        // returned once the rest has gone out.
        bytes[0] = '?';
        warning = true;
      }
    }
    // Written one character at a time, with the cursor moved only after success, so a failure
    // leaves the tracked position at the last character that was sent.
    EFI_STATUS status = context->Serial->Write(context->Serial, &length, bytes);
    if (EFI_ERROR(status)) {
      LibReportStatusWithPath(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_EC_OUTPUT_ERROR,
                              0, &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
      return EFI_DEVICE_ERROR;
    }
    // Decided by the character, not by the bytes sent: a three-byte UTF-8 sequence still moves the
    // cursor one column.
    switch (c) {
      case kBackspace:
        if (mode->CursorColumn > 0) mode->CursorColumn--;
        break;
      case kLineFeed:
        // The column is kept; only a carriage return or a wrap sets it to 0.
        if (mode->CursorRow < lastRow) mode->CursorRow++;
        break;
      case kCarriageReturn:
        mode->CursorColumn = 0;
        break;
      default:
        // At the right edge the terminal wraps; at the bottom-right corner it scrolls and the
        // cursor stays on the last row.
        if (mode->CursorColumn < lastColumn) {
          mode->CursorColumn++;
        } else {
          mode->CursorColumn = 0;
          if (mode->CursorRow < lastRow) mode->CursorRow++;
        }
        break;
    }
  }
  return warning ? EFI_WARN_UNKNOWN_GLYPH : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String) {
  TerminalContext* context = TerminalFromTextOut(This);
  // VT-UTF8 can encode every CHAR16, so nothing needs checking.
  if (context->TerminalKind == TerminalVtUtf8) return EFI_SUCCESS;
  for (const CHAR16* at = String; *at != 0; ++at) {
    if (!IsPrintableAscii(*at) && !IsAllowedControl(*at) && !BoxDrawingLookup(*at, nullptr, nullptr)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                    UINTN* Rows) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  *Columns = TERMINAL_COLUMNS;
  *Rows = TERMINAL_ROWS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  TerminalContext* context = TerminalFromTextOut(This);
  // TerminalOutputString refuses to write while Mode is not 0, so this must come before the first
  // clear.
  context->TextOutMode.Mode = 0;
  This->ClearScreen(This);
  CHAR16 modeSet[] = {kEsc, u'[', u'=', u'3', u'h', 0};
  if (EFI_ERROR(OutputEscape(This, modeSet))) return EFI_DEVICE_ERROR;
  context->TextOutMode.Mode = 0;
  // Sending the mode sequence moved the tracked cursor five columns from the origin; this second
  // clear brings it back to 0, 0. Its failure is reported, unlike that of the first.
  if (EFI_ERROR(This->ClearScreen(This))) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  TerminalContext* context = TerminalFromTextOut(This);
  // A template whose digits at 2, 7 and 12 are replaced. Attribute 0x1F gives ESC[1m, ESC[37m,
  // ESC[44m: bright, light grey on blue. The intensity part goes first because ESC[0m resets
  // colours too.
  CHAR16 sequence[] = {kEsc, u'[', u'0', u'm', kEsc, u'[', u'3', u'0', u'm', kEsc, u'[', u'4', u'0', u'm', 0};
  sequence[2] = (Attribute & 0x08) != 0 ? u'1' : u'0';
  sequence[7] = kAnsiColourDigit[Attribute & 0x07];
  sequence[12] = kAnsiColourDigit[(Attribute >> 4) & 0x07];
  // The terminal's cursor does not move for these 14 characters, but TerminalOutputString counts
  // them, so the position is saved here and put back after sending.
  INT32 column = context->TextOutMode.CursorColumn;
  INT32 row = context->TextOutMode.CursorRow;
  if (EFI_ERROR(OutputEscape(This, sequence))) return EFI_DEVICE_ERROR;
  context->TextOutMode.CursorColumn = column;
  context->TextOutMode.CursorRow = row;
  // Recorded only once the sequence was sent; TerminalOutReset reads it back to keep the
  // foreground.
  context->TextOutMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  CHAR16 clear[] = {kEsc, u'[', u'2', u'J', 0};
  if (EFI_ERROR(OutputEscape(This, clear))) return EFI_DEVICE_ERROR;
  // Erasing does not home the cursor, so it is moved explicitly, which also replaces the columns
  // counted for the erase sequence.
  return This->SetCursorPosition(This, 0, 0);
}

EFI_STATUS EFIAPI TerminalSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row) {
  TerminalContext* context = TerminalFromTextOut(This);
  UINTN columns = 0;
  UINTN rows = 0;
  if (EFI_ERROR(This->QueryMode(This, static_cast<UINTN>(context->TextOutMode.Mode), &columns, &rows))) {
    return EFI_UNSUPPORTED;
  }
  // Positions count from 0, so the last one accepted is column 79, row 24.
  if (Column >= columns || Row >= rows) return EFI_UNSUPPORTED;
  CHAR16 sequence[] = {kEsc, u'[', u'0', u'0', u';', u'0', u'0', u'H', 0};
  // The terminal counts from 1 and takes the row first: column 9, row 4 is sent as ESC[05;10H.
  PutTwoDigits(&sequence[2], Row + 1);
  PutTwoDigits(&sequence[5], Column + 1);
  if (EFI_ERROR(OutputEscape(This, sequence))) return EFI_DEVICE_ERROR;
  // Overwrites the movement counted while the sequence itself was sent.
  context->TextOutMode.CursorColumn = static_cast<INT32>(Column);
  context->TextOutMode.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TerminalEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  // The cursor cannot be hidden.
  return Visible ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TerminalOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  TerminalContext* context = TerminalFromTextOut(This);
  if (ExtendedVerification) {
    LibReportStatusWithPath(EFI_PROGRESS_CODE, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_PC_RESET, 0,
                            &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
    // Only an extended reset touches the serial device; if that fails, the attribute and screen
    // are left as they were.
    EFI_STATUS status = context->Serial->Reset(context->Serial);
    if (EFI_ERROR(status)) {
      LibReportStatusWithPath(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_EC_CONTROLLER_ERROR,
                              0, &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
      return status;
    }
  }
  // Foreground and brightness are kept; the background becomes black.
  This->SetAttribute(This, static_cast<UINTN>(context->TextOutMode.Attribute) & 0x0F);
  // Clears the screen and homes the cursor, after the attribute so that the clear runs with the
  // new colours in effect.
  return This->SetMode(This, 0);
}
