// A small printf-style formatter into CHAR16 text, for the console of the test application.
#pragma once

#include <stdarg.h>

#include "efi/Efi.h"

namespace target {

// Formats into `out`, which holds `capacity` CHAR16 including the terminating NUL; text that does
// not fit is cut off. Returns the number of characters written (without the NUL).
// Conversions: %s (ASCII, null prints "(null)"), %ls (CHAR16), %c, %d, %u, %x, %X, %p, %r (an
// EFI_STATUS by name), %%; flags '0' and '-', a field width, and the length modifiers 'l' (32 bits)
// and 'll' (64 bits).
UINTN FormatV(CHAR16* out, UINTN capacity, const char* format, va_list args);
UINTN Format(CHAR16* out, UINTN capacity, const char* format, ...);

// The name of an EFI status ("EFI_NOT_FOUND"), or null when it has none here.
const char* StatusName(EFI_STATUS status);

}  // namespace target
