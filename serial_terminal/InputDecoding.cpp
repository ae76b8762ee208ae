// From the line's bytes to keys: characters one per byte or decoded from UTF-8, then escape
// sequences turned into scan codes by the tables of the terminal's kind. An unfinished sequence
// is given up two seconds after its ESC; ESC R ESC r ESC R asks for a warm reset.
#include "TerminalContext.h"

namespace {

constexpr CHAR16 kEsc = 0x1B;
constexpr CHAR16 kDel = 0x7F;
constexpr UINT64 kEscapeTimeout = 20000000;  // 100 ns units: two seconds

constexpr UINT16 SCAN_UP = 0x01;
constexpr UINT16 SCAN_DOWN = 0x02;
constexpr UINT16 SCAN_RIGHT = 0x03;
constexpr UINT16 SCAN_LEFT = 0x04;
constexpr UINT16 SCAN_HOME = 0x05;
constexpr UINT16 SCAN_END = 0x06;
constexpr UINT16 SCAN_INSERT = 0x07;
constexpr UINT16 SCAN_DELETE = 0x08;
constexpr UINT16 SCAN_PAGE_UP = 0x09;
constexpr UINT16 SCAN_PAGE_DOWN = 0x0A;
constexpr UINT16 SCAN_F1 = 0x0B;
constexpr UINT16 SCAN_F2 = 0x0C;
constexpr UINT16 SCAN_F3 = 0x0D;
constexpr UINT16 SCAN_F4 = 0x0E;
constexpr UINT16 SCAN_F5 = 0x0F;
constexpr UINT16 SCAN_F6 = 0x10;
constexpr UINT16 SCAN_F7 = 0x11;
constexpr UINT16 SCAN_F8 = 0x12;
constexpr UINT16 SCAN_F9 = 0x13;
constexpr UINT16 SCAN_F10 = 0x14;
constexpr UINT16 SCAN_ESC = 0x17;

// Final is the character that completes a sequence, ScanCode the key it stands for.
struct SequenceEntry {
  CHAR16 Final;
  UINT16 ScanCode;
};

// After ESC O, VT-100 only.
constexpr SequenceEntry kLetterOTable[] = {
    {u'P', SCAN_F1}, {u'Q', SCAN_F2}, {u'w', SCAN_F3}, {u'x', SCAN_F4}, {u't', SCAN_F5},
    {u'u', SCAN_F6}, {u'q', SCAN_F7}, {u'r', SCAN_F8}, {u'p', SCAN_F9}, {u'M', SCAN_F10},
};

// After ESC [, one table per kind.
constexpr SequenceEntry kBracketPcAnsi[] = {
    {u'A', SCAN_UP},     {u'B', SCAN_DOWN},      {u'C', SCAN_RIGHT},   {u'D', SCAN_LEFT},    {u'H', SCAN_HOME},
    {u'F', SCAN_END},    {u'@', SCAN_INSERT},    {u'L', SCAN_INSERT},  {u'X', SCAN_DELETE},  {u'P', SCAN_F4},
    {u'I', SCAN_PAGE_UP}, {u'V', SCAN_F10},      {u'G', SCAN_PAGE_DOWN}, {u'U', SCAN_F9},    {u'M', SCAN_F1},
    {u'N', SCAN_F2},     {u'O', SCAN_F3},        {u'Q', SCAN_F5},      {u'R', SCAN_F6},      {u'S', SCAN_F7},
    {u'T', SCAN_F8},
};
// The same letter can mean different keys by kind: ESC [ P is Delete here but F4 for PC-ANSI.
constexpr SequenceEntry kBracketVt100[] = {
    {u'A', SCAN_UP},        {u'B', SCAN_DOWN},    {u'C', SCAN_RIGHT},   {u'D', SCAN_LEFT},
    {u'H', SCAN_HOME},      {u'K', SCAN_END},     {u'@', SCAN_INSERT},  {u'L', SCAN_INSERT},
    {u'P', SCAN_DELETE},    {u'?', SCAN_PAGE_UP}, {u'V', SCAN_PAGE_UP}, {u'/', SCAN_PAGE_DOWN},
    {u'U', SCAN_PAGE_DOWN},
};
// Serves VT-UTF8 as well, through the default case of LookupBracket.
constexpr SequenceEntry kBracketVt100Plus[] = {
    {u'A', SCAN_UP}, {u'B', SCAN_DOWN}, {u'C', SCAN_RIGHT}, {u'D', SCAN_LEFT},
};

// ESC and one character, VT-100+ and VT-UTF8 only.
constexpr SequenceEntry kTwoCharacterTable[] = {
    {u'1', SCAN_F1},     {u'2', SCAN_F2},        {u'3', SCAN_F3},        {u'4', SCAN_F4},
    {u'5', SCAN_F5},     {u'6', SCAN_F6},        {u'7', SCAN_F7},        {u'8', SCAN_F8},
    {u'9', SCAN_F9},     {u'0', SCAN_F10},       {u'h', SCAN_HOME},      {u'k', SCAN_END},
    {u'+', SCAN_INSERT}, {u'-', SCAN_DELETE},    {u'/', SCAN_PAGE_DOWN}, {u'?', SCAN_PAGE_UP},
};

// The table length is deduced from the array, so it cannot disagree with the table. On a miss
// *scanCode is left untouched.
template <UINTN N>
bool Lookup(const SequenceEntry (&table)[N], CHAR16 c, UINT16* scanCode) {
  for (const SequenceEntry& entry : table) {
    if (entry.Final == c) {
      *scanCode = entry.ScanCode;
      return true;
    }
  }
  return false;
}

bool LookupBracket(UINT8 kind, CHAR16 c, UINT16* scanCode) {
  switch (kind) {
    case TerminalPcAnsi:
      return Lookup(kBracketPcAnsi, c, scanCode);
    case TerminalVt100:
      return Lookup(kBracketVt100, c, scanCode);
    default:
      return Lookup(kBracketVt100Plus, c, scanCode);
  }
}

bool HasTwoCharacterSequences(UINT8 kind) { return kind == TerminalVt100Plus || kind == TerminalVtUtf8; }

void PutKey(TerminalContext* context, UINT16 scanCode, CHAR16 c) {
  EFI_INPUT_KEY key;
  key.ScanCode = scanCode;
  key.UnicodeChar = c;
  context->KeyQueue.Put(key);
}

// A successful CheckEvent also clears the timer's signal, so one expiry is reported once and the
// caller has to act on it at once.
bool EscapeTimerExpired(TerminalContext* context) {
  return context->EscapeTimer != nullptr && !EFI_ERROR(TheBootServices->CheckEvent(context->EscapeTimer));
}

// Takes the next complete UTF-8 sequence from ByteQueue into bytes (lead byte first), its length
// in *count; 0 when there is none. Stray continuation bytes, lead bytes of four bytes or more,
// and a broken sequence together with the byte that broke it are dropped. An unfinished sequence
// at the end of the ring stays in it, for the poll that brings the rest.
void TakeUtf8Sequence(TerminalContext* context, UINT8 bytes[3], UINTN* count) {
  TerminalByteQueue& queue = context->ByteQueue;
  *count = 0;
  UINTN needed = 0;
  UINTN taken = 0;
  // The scan runs on its own index. Head moves only when bytes are used up or dropped, which is
  // what leaves an unfinished sequence in the ring.
  UINT32 at = queue.Head;
  while (at != queue.Tail) {
    UINT8 b = queue.Slot[at];
    at = TerminalByteQueue::Next(at);
    if (needed == 0) {
      if (b < 0x80) {
        bytes[0] = b;
        *count = 1;
        queue.Head = at;
        return;
      }
      if ((b & 0xE0) == 0xC0) {
        needed = 2;
      } else if ((b & 0xF0) == 0xE0) {
        needed = 3;
      } else {
        queue.Head = at;
        continue;
      }
      bytes[0] = b;
      taken = 1;
    } else if ((b & 0xC0) == 0x80) {
      // taken stays below needed, which is at most 3, so the index never passes the end of bytes.
      bytes[taken++] = b;
      if (taken == needed) {
        *count = needed;
        queue.Head = at;
        return;
      }
    } else {
      needed = 0;
      taken = 0;
      // Head moves past the breaking byte too: from C3 41 42, the first two bytes are dropped and
      // 42 is returned.
      queue.Head = at;
    }
  }
}

// Joins the payload bits, six from each continuation byte. C3 A9 gives 3 << 6 | 29 hex = 00E9; E2
// 94 80 gives 2 << 12 | 14 hex << 6 | 0 = 2500 hex.
CHAR16 Utf8Decode(const UINT8 bytes[3], UINTN count) {
  switch (count) {
    case 1:
      return bytes[0];
    case 2:
      return static_cast<CHAR16>(((bytes[0] & 0x1F) << 6) | (bytes[1] & 0x3F));
    default:
      return static_cast<CHAR16>(((bytes[0] & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F));
  }
}

}  // namespace

void BytesToChars(TerminalContext* context) {
  UINT8 byte = 0;
  while (context->ByteQueue.Take(&byte)) context->CharQueue.Put(static_cast<CHAR16>(byte));
}

void Utf8BytesToChars(TerminalContext* context) {
  while (!context->ByteQueue.IsEmpty()) {
    UINT8 bytes[3];
    UINTN count = 0;
    TakeUtf8Sequence(context, bytes, &count);
    // The ring may still hold an unfinished sequence here, and without the break the loop would
    // spin on it forever.
    if (count == 0) break;
    context->CharQueue.Put(Utf8Decode(bytes, count));
  }
}

// Gives up a pending sequence by handing its characters on as keys in the order they were typed,
// ESC first. When the state is already idle it only cancels the timer.
void FlushEscapeState(TerminalContext* context) {
  if ((context->EscapeState & EscapeSeen) != 0) PutKey(context, SCAN_ESC, 0);
  if ((context->EscapeState & 0x04) != 0) PutKey(context, 0, u'[');
  if ((context->EscapeState & 0x08) != 0) PutKey(context, 0, u'O');
  if (context->EscapeTimer != nullptr) TheBootServices->SetTimer(context->EscapeTimer, TimerCancel, 0);
  context->EscapeState = EscapeIdle;
}

void DecodeEscapes(TerminalContext* context) {
  // Checked ahead of the loop so that a lone ESC becomes a key even when no further character
  // arrives.
  if (EscapeTimerExpired(context)) {
    FlushEscapeState(context);
    context->ResetKeyState = 0;
  }
  CHAR16 c = 0;
  while (!context->CharQueue.IsEmpty()) {
    // The timer can also run out while earlier characters are being decoded; the next one must
    // then not complete the old sequence.
    if (context->EscapeState != EscapeIdle && EscapeTimerExpired(context)) {
      FlushEscapeState(context);
      context->ResetKeyState = 0;
    }
    context->CharQueue.Take(&c);
    bool clearReset = true;
    bool produce = false;
    UINT16 scanCode = 0;
    switch (context->EscapeState) {
      case EscapeLetterO:
        context->ResetKeyState = 0;
        produce = context->TerminalKind == TerminalVt100 && Lookup(kLetterOTable, c, &scanCode);
        break;
      case EscapeBracket:
        context->ResetKeyState = 0;
        produce = LookupBracket(context->TerminalKind, c, &scanCode);
        break;
      case EscapeSeen:
        // The timer is not restarted here, so the two seconds still count from the ESC.
        if (c == u'[') {
          context->EscapeState = EscapeBracket;
          context->ResetKeyState = 0;
          continue;
        }
        if (c == u'O' && context->TerminalKind == TerminalVt100) {
          context->EscapeState = EscapeLetterO;
          context->ResetKeyState = 0;
          continue;
        }
        // ResetKeyState counts the steps of the reset request: ESC R takes it from 0 to 1, ESC r
        // from 1 to 2, and ESC R at 2 resets. These letters also go on as ordinary keys, since
        // produce stays false.
        if (c == u'R' || c == u'r') {
          if (c == u'R' && context->ResetKeyState == 0) {
            context->ResetKeyState = 1;
            clearReset = false;
          } else if (c == u'R' && context->ResetKeyState == 2) {
            TheRuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
          } else if (c == u'r' && context->ResetKeyState == 1) {
            context->ResetKeyState = 2;
            clearReset = false;
          }
          if (clearReset) context->ResetKeyState = 0;
        } else {
          context->ResetKeyState = 0;
          produce = HasTwoCharacterSequences(context->TerminalKind) && Lookup(kTwoCharacterTable, c, &scanCode);
        }
        break;
      default:
        break;
    }
    if (produce) {
      PutKey(context, scanCode, 0);
      // Set to idle first, so that the flush adds no keys and just stops the timer. ESC [ A thus
      // gives the single key SCAN_UP.
      context->EscapeState = EscapeIdle;
      FlushEscapeState(context);
      continue;
    }
    // The pending ESC and "[" or "O" become keys; c is then taken as if nothing were pending.
    if (context->EscapeState != EscapeIdle) FlushEscapeState(context);
    // After ESC ESC, the first has just been flushed as a key and the second opens a new sequence.
    if (c == kEsc) context->EscapeState = EscapeSeen;
    if (context->EscapeState != EscapeIdle) {
      if (context->EscapeTimer != nullptr) {
        TheBootServices->SetTimer(context->EscapeTimer, TimerRelative, kEscapeTimeout);
      }
      // Skips the clearing below, so the ESC between two steps of the reset request does not lose
      // the count.
      continue;
    }
    // An ordinary character between the steps ends the reset request; clearReset is false only for
    // the R or r that has just advanced it.
    if (clearReset) context->ResetKeyState = 0;
    if (c == kDel) {
      PutKey(context, SCAN_DELETE, 0);
    } else {
      PutKey(context, 0, c);
    }
  }
}
