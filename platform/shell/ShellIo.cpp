/*
 * Moves text and keys between the shell and the console protocols of the system table. Print and
 * Printf take UTF-8, which Widen decodes, and add a CR before each newline; Output then sends the
 * CHAR16 text. ReadKey asks ConIn first and blocks on the key and stop events only when nothing is
 * waiting. Without a ConOut the output methods do nothing.
 */
#include "platform/shell/ShellIo.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/text/Utf8.h"

namespace fwp::shell {

std::u16string Widen(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The lead byte's high bits give the number of continuation bytes, 0 meaning it cannot start a
    // sequence. For E2 82 AC need is 2, the mask 0x3F >> 2 keeps the value 2, and the loop builds
    // 0x20AC.
    size_t need = (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
    bool ok = need != 0 && i + need < s.size();
    uint32_t cp = b & (0x3F >> need);
    for (size_t k = 1; ok && k <= need; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips just the one byte, so decoding resumes at the next and valid text after a broken
      // sequence survives.
      ++i;
      continue;
    }
    // CHAR16 text has no surrogates: a character beyond the basic plane is shown as U+FFFD.
    out.push_back(cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? char16_t{0xFFFD} : static_cast<char16_t>(cp));
    i += need + 1;
  }
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) AppendUtf8(out, c);
  return out;
}

ShellIo::ShellIo(EFI_SYSTEM_TABLE* st, EFI_EVENT stop)
    : st_(st), out_(st != nullptr ? st->ConOut : nullptr), in_(st != nullptr ? st->ConIn : nullptr), stop_(stop) {}

void ShellIo::Output(const std::u16string& text) {
  if (out_ == nullptr || text.empty()) return;
  // OutputString takes a non-const pointer, so it gets a private copy.
  std::u16string copy = text;
  out_->OutputString(out_, reinterpret_cast<CHAR16*>(copy.data()));
}

void ShellIo::Print(std::string_view utf8) {
  std::u16string wide;
  for (char16_t c : Widen(utf8)) {
    if (c == u'\n') wide += u'\r';
    wide += c;
  }
  Output(wide);
}

void ShellIo::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures; the copy leaves args unread for the pass that writes.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    Print(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  va_end(args);
}

bool ShellIo::ReadKey(EFI_INPUT_KEY* key) {
  if (in_ == nullptr || st_->BootServices == nullptr) return false;
  EFI_BOOT_SERVICES* bs = st_->BootServices;
  for (;;) {
    // Keys already typed come first; once the session has ended, it stays ended.
    if (in_->ReadKeyStroke(in_, key) == EFI_SUCCESS) return true;
    // CheckEvent resets a signalled event, so stopped_ has to remember the end for later calls.
    // The assignment yields true, and its negation is the false returned.
    if (stopped_ || (stop_ != nullptr && bs->CheckEvent(stop_) == EFI_SUCCESS)) return !(stopped_ = true);
    EFI_EVENT events[2] = {in_->WaitForKey, stop_};
    UINTN count = stop_ != nullptr ? 2 : 1;
    UINTN index = 0;
    if (events[0] == nullptr) return false;
    if (EFI_ERROR(bs->WaitForEvent(count, events, &index))) return !(stopped_ = true);
    // Index 0 is the key event; the loop goes back to ReadKeyStroke, because a signalled event
    // does not guarantee a key.
    if (index == 1) return !(stopped_ = true);
  }
}

void ShellIo::Size(unsigned* columns, unsigned* rows) const {
  *columns = 80;
  *rows = 25;
  if (out_ == nullptr || out_->Mode == nullptr) return;
  UINTN c = 0, r = 0;
  // A mode reported with a zero dimension is ignored and the defaults stay.
  if (out_->QueryMode(out_, static_cast<UINTN>(out_->Mode->Mode), &c, &r) == EFI_SUCCESS && c > 0 && r > 0) {
    *columns = static_cast<unsigned>(c);
    *rows = static_cast<unsigned>(r);
  }
}

void ShellIo::SetAttribute(unsigned attribute) {
  if (out_ != nullptr) out_->SetAttribute(out_, attribute);
}

unsigned ShellIo::Attribute() const {
  return out_ != nullptr && out_->Mode != nullptr ? static_cast<unsigned>(out_->Mode->Attribute) : 0x07;
}

void ShellIo::ClearScreen() {
  if (out_ != nullptr) out_->ClearScreen(out_);
}

void ShellIo::SetCursor(unsigned column, unsigned row) {
  if (out_ != nullptr) out_->SetCursorPosition(out_, column, row);
}

void ShellIo::EnableCursor(bool visible) {
  if (out_ != nullptr) out_->EnableCursor(out_, visible ? TRUE : FALSE);
}

}  // namespace fwp::shell
