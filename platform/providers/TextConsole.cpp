/*
 * Implements the text output protocol over an in-memory string, with an optional echo to a C
 * stream. Protocol calls arrive with only the interface pointer, from which From finds the
 * console. Output grows text_, while cursor and attribute calls change mode_ alone, so the two are
 * not kept in step.
 */
#include "platform/providers/TextConsole.h"

#include "platform/core/Variables.h"

namespace fwp {

TextConsole::TextConsole(std::FILE* echo) : echo_(echo) {
  // The record holds pointers to this object and its mode_, so a console must stay at one address
  // once its protocol is in use.
  record_.protocol = {Reset, OutputString, TestString, QueryMode, SetMode, SetAttribute, ClearScreen,
                      SetCursorPosition, EnableCursor, &mode_};
  record_.owner = this;
}

std::string TextConsole::Utf8() const { return Utf16ToUtf8(text_); }

EFI_STATUS EFIAPI TextConsole::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextConsole::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  TextConsole* self = From(This);
  std::u16string piece(s);
  self->text_ += piece;
  if (self->echo_ != nullptr) {
    std::fputs(Utf16ToUtf8(piece).c_str(), self->echo_);
    // Flushed on each call so that the echo is visible at once, even if the program stops soon
    // after.
    std::fflush(self->echo_);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16* s) {
  return s == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode, UINTN* columns, UINTN* rows) {
  // The mode is checked before the pointers, so an unknown mode gives EFI_UNSUPPORTED even with
  // null outputs.
  if (mode != 0) return EFI_UNSUPPORTED;
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  *columns = 80;
  *rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN mode) {
  return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextConsole::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute) {
  From(This)->mode_.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

// Only the cursor goes home; the collected text stays, so earlier output can still be read.
EFI_STATUS EFIAPI TextConsole::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  From(This)->mode_.CursorColumn = 0;
  From(This)->mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row) {
  // Positions count from 0 and match the 80 by 25 that QueryMode reports: column 79, row 24 is the
  // last one accepted.
  if (column >= 80 || row >= 25) return EFI_UNSUPPORTED;
  From(This)->mode_.CursorColumn = static_cast<INT32>(column);
  From(This)->mode_.CursorRow = static_cast<INT32>(row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextConsole::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible) {
  From(This)->mode_.CursorVisible = visible;
  return EFI_SUCCESS;
}

}  // namespace fwp
