// The serial terminal's per-child record and the declarations its files share: the terminal
// kinds, the three input rings, and the members of the text input and output protocols.
#pragma once

#include "console/TerminalTypes.h"
#include "lib/DriverModelLib.h"
#include "lib/DriverSupportLib.h"
#include "protocols/SerialIo.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

inline constexpr UINT32 TERMINAL_SIGNATURE = 0x6C6E6D74;  // "tmnl"

enum TerminalKindValue : UINT8 {
  TerminalPcAnsi = 0,
  TerminalVt100 = 1,
  TerminalVt100Plus = 2,
  TerminalVtUtf8 = 3,
};
inline constexpr UINT8 TERMINAL_KIND_COUNT = 4;

// The vendor GUID of each kind, in kind order; null for a value that is no kind.
const EFI_GUID* TerminalKindGuid(UINT8 kind);
// The kind's controller name in English.
const CHAR16* TerminalKindName(UINT8 kind);

// A ring of Slots items holding at most Slots - 1: empty when Head == Tail, full when advancing
// Tail would reach Head. Head and Tail always lie below Slots.
template <typename Item, UINT32 Slots>
struct TerminalRing {
  UINT32 Head;
  UINT32 Tail;
  Item Slot[Slots];

  bool IsEmpty() const { return Head == Tail; }
  void Empty() { Head = Tail; }
  // False, dropping the item, when the ring is full.
  bool Put(const Item& item) {
    UINT32 next = (Tail + 1) % Slots;
    if (next == Head) return false;
    Slot[Tail] = item;
    Tail = next;
    return true;
  }
  // False, leaving *item as it was, when the ring is empty.
  bool Take(Item* item) {
    if (Head == Tail) return false;
    *item = Slot[Head];
    Head = (Head + 1) % Slots;
    return true;
  }
  static constexpr UINT32 Next(UINT32 index) { return (index + 1) % Slots; }
};

using TerminalByteQueue = TerminalRing<UINT8, 257>;
using TerminalCharQueue = TerminalRing<CHAR16, 129>;
using TerminalKeyQueue = TerminalRing<EFI_INPUT_KEY, 129>;
static_assert(sizeof(TerminalByteQueue) == 268);
static_assert(sizeof(TerminalCharQueue) == 268);
static_assert(sizeof(TerminalKeyQueue) == 524);

// Decoder states: bits 0x01 ESC received, 0x04 "[" received, 0x08 "O" received.
enum TerminalEscapeState : UINT32 {
  EscapeIdle = 0,
  EscapeSeen = 0x01,
  EscapeBracket = 0x05,
  EscapeLetterO = 0x09,
};

// One per child, zero-filled at creation, owned by the driver from Start until Stop removes the
// child. Every member finds it from its TextIn or TextOut by that field's fixed position.
struct TerminalContext {
  UINT32 Signature;
  EFI_HANDLE Handle;  // the child; null until its protocols are installed
  UINT8 TerminalKind;
  EFI_SERIAL_IO_PROTOCOL* Serial;
  EFI_DEVICE_PATH_PROTOCOL* ChildPath;  // pool, owned
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextOutMode;
  UINT32 AppliedReadTimeout;  // microseconds; 0 when the last setting failed
  TerminalByteQueue ByteQueue;
  TerminalCharQueue CharQueue;
  TerminalKeyQueue KeyQueue;
  NameTableEntry* NameTable;  // pool, owned
  EFI_EVENT EscapeTimer;
  UINT32 EscapeState;
  UINT32 ResetKeyState;
  BOOLEAN PassEscape;
};
static_assert(offsetof(TerminalContext, Handle) == 4);
static_assert(offsetof(TerminalContext, TerminalKind) == 8);
static_assert(offsetof(TerminalContext, Serial) == 12);
static_assert(offsetof(TerminalContext, ChildPath) == 16);
static_assert(offsetof(TerminalContext, TextIn) == 20);
static_assert(offsetof(TerminalContext, TextOut) == 32);
static_assert(offsetof(TerminalContext, TextOutMode) == 72);
static_assert(offsetof(TerminalContext, AppliedReadTimeout) == 96);
static_assert(offsetof(TerminalContext, ByteQueue) == 100);
static_assert(offsetof(TerminalContext, CharQueue) == 368);
static_assert(offsetof(TerminalContext, KeyQueue) == 636);
static_assert(offsetof(TerminalContext, NameTable) == 1160);
static_assert(offsetof(TerminalContext, EscapeTimer) == 1164);
static_assert(offsetof(TerminalContext, EscapeState) == 1168);
static_assert(offsetof(TerminalContext, ResetKeyState) == 1172);
static_assert(offsetof(TerminalContext, PassEscape) == 1176);
static_assert(sizeof(TerminalContext) == 1180);

inline TerminalContext* TerminalFromTextIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* textIn) {
  return RecordFromField<TerminalContext>(textIn, offsetof(TerminalContext, TextIn));
}
inline TerminalContext* TerminalFromTextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* textOut) {
  return RecordFromField<TerminalContext>(textOut, offsetof(TerminalContext, TextOut));
}

// The one text mode: 80 columns by 25 rows.
inline constexpr UINTN TERMINAL_COLUMNS = 80;
inline constexpr UINTN TERMINAL_ROWS = 25;

// Sets the device's receive timeout to two character times at its current line settings and
// records it in AppliedReadTimeout (0 when the device refused it).
void ProgramReadTimeout(TerminalContext* context);

// ---- text output (TextOutput.cpp) ----
EFI_STATUS EFIAPI TerminalOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI TerminalOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS EFIAPI TerminalTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS EFIAPI TerminalQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns,
                                    UINTN* Rows);
EFI_STATUS EFIAPI TerminalSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
EFI_STATUS EFIAPI TerminalSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
EFI_STATUS EFIAPI TerminalClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
EFI_STATUS EFIAPI TerminalSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
EFI_STATUS EFIAPI TerminalEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);

// ---- text input (TextInput.cpp, InputDecoding.cpp) ----
EFI_STATUS EFIAPI TerminalInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI TerminalReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key);
// Notification of WaitForKey (TPL_NOTIFY); the context is the child's TextIn.
VOID EFIAPI TerminalWaitForKeyNotify(EFI_EVENT Event, VOID* Context);

// One byte per character on PC-ANSI, VT-100 and VT-100+.
void BytesToChars(TerminalContext* context);
// UTF-8 on VT-UTF8; an unfinished sequence at the end of ByteQueue stays there for the next poll.
void Utf8BytesToChars(TerminalContext* context);
// Characters to keys, through the escape-sequence tables of the terminal's kind.
void DecodeEscapes(TerminalContext* context);
// The characters of an unfinished escape sequence become keys; the decoder goes idle.
void FlushEscapeState(TerminalContext* context);
