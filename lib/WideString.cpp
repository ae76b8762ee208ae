// NUL-terminated CHAR16 strings. No bounds: callers size their buffers.
#include "lib/DriverSupportLib.h"

// Measures, copies and appends strings by scanning for the terminator. WideStrAppend finds the
// destination's end and lets WideStrCopy write from there, terminator included.
UINTN WideStrLength(const CHAR16* s) {
  UINTN n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Size in bytes with the terminator: 3 characters take 8.
UINTN WideStrSize(const CHAR16* s) { return WideStrLength(s) * 2 + 2; }

CHAR16* WideStrCopy(CHAR16* destination, const CHAR16* source) {
  UINTN i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

CHAR16* WideStrAppend(CHAR16* destination, const CHAR16* source) {
  WideStrCopy(destination + WideStrLength(destination), source);
  return destination;
}
