// Output of the test application: formatted lines on the console (ConOut), which under QEMU is the
// serial line the runner reads.
#pragma once

#include "Format.h"
#include "protocols/SimpleTextOut.h"

namespace target {

// Remembers the console; null keeps Print silent.
void ConsoleInitialize(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut);
// Formats (see Format.h) and writes the text; "\n" in the format becomes "\r\n". Lines longer than
// the internal buffer (511 characters) are cut.
void Print(const char* format, ...);
void PrintV(const char* format, va_list args);

}  // namespace target
