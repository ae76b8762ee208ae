// The console of the test application.
#include "Console.h"

namespace target {
namespace {

constinit EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* gConOut = nullptr;
constexpr UINTN kLineCapacity = 512;

}  // namespace

void ConsoleInitialize(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut) { gConOut = conOut; }

void PrintV(const char* format, va_list args) {
  if (gConOut == nullptr) return;
  CHAR16 text[kLineCapacity];
  UINTN length = FormatV(text, kLineCapacity, format, args);
  // Expand LF to CR LF, in a second buffer so that the formatter stays single-pass.
  CHAR16 line[kLineCapacity + 1];
  UINTN n = 0;
  for (UINTN i = 0; i < length; ++i) {
    if (text[i] == u'\n') {
      if (n + 2 >= sizeof(line) / sizeof(line[0])) {
        line[n] = 0;
        gConOut->OutputString(gConOut, line);
        n = 0;
      }
      line[n++] = u'\r';
    }
    if (n + 1 >= sizeof(line) / sizeof(line[0])) {
      line[n] = 0;
      gConOut->OutputString(gConOut, line);
      n = 0;
    }
    line[n++] = text[i];
  }
  line[n] = 0;
  if (n != 0) gConOut->OutputString(gConOut, line);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

}  // namespace target
