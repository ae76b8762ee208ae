// A text output of the platform (the system table's ConOut and StdErr): it keeps everything
// written to it, so tests can read it and the simulator can show it.
#pragma once

#include <cstdio>
#include <string>

#include "protocols/SimpleTextOut.h"

namespace fwp {

class TextConsole {
 public:
  explicit TextConsole(std::FILE* echo = nullptr);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::u16string& Text() const { return text_; }
  std::string Utf8() const;
  void Clear() { text_.clear(); }
  void SetEcho(std::FILE* echo) { echo_ = echo; }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;  // first: This is the record
    TextConsole* owner;
  };
  static TextConsole* From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return reinterpret_cast<Record*>(This)->owner; }
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns, UINTN* rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible);

  Record record_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode_{1, 0, 0x07, 0, 0, 1};
  std::u16string text_;
  std::FILE* echo_;
};

}  // namespace fwp
