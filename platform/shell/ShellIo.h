// The shell's console: text out through the system table's ConOut (UTF-8 in, CHAR16 out, "\n"
// written as CR LF), keys in through ConIn's WaitForKey, and an optional stop event the host
// signals when the user leaves, so that a wait for a key always ends.
#pragma once

#include <string>
#include <string_view>

#include "efi/Efi.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

namespace fwp::shell {

class ShellIo {
 public:
  ShellIo(EFI_SYSTEM_TABLE* systemTable, EFI_EVENT stop);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Out() const { return out_; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In() const { return in_; }

  void Print(std::string_view utf8);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // CHAR16 text as it is (no newline translation): what the setup browser draws.
  void Output(const std::u16string& text);

  // Waits for the next key. False when the session ended: the stop event was signalled, there
  // is no ConIn, or no key can ever arrive.
  bool ReadKey(EFI_INPUT_KEY* key);

  // The current mode's size (80x25 when ConOut cannot say).
  void Size(unsigned* columns, unsigned* rows) const;
  void SetAttribute(unsigned attribute);
  unsigned Attribute() const;
  void ClearScreen();
  void SetCursor(unsigned column, unsigned row);
  void EnableCursor(bool visible);

 private:
  EFI_SYSTEM_TABLE* st_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out_;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in_;
  EFI_EVENT stop_;
  bool stopped_ = false;
};

// UTF-8 to UTF-16 for CHAR16 output; a malformed byte becomes U+FFFD.
std::u16string Widen(std::string_view utf8);
std::string Narrow(const std::u16string& text);

}  // namespace fwp::shell
