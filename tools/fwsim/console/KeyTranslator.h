// The keys of the user's terminal, in the dialect of the terminal kind the firmware expects: the
// console stands where a terminal program would, so it sends the kind's own sequences for the
// cursor, editing and function keys that a workstation's terminal emulator encodes its way (ESC [ 21 ~ for
// F10 becomes ESC 0 on VT-100+, ESC [ V on PC-ANSI), and Backspace (DEL) as BS. Everything
// else, the kind's own sequences included, passes unchanged. A sequence split across reads is
// held until it is complete or cannot be one.
#pragma once

#include <string>
#include <string_view>

namespace fwsim {

class KeyTranslator {
 public:
  // kind: 0 PC-ANSI, 1 VT-100, 2 VT-100+, 3 VT-UTF8.
  explicit KeyTranslator(size_t kind) : kind_(kind) {}
  // The bytes to put on the line for these typed bytes.
  std::string Translate(std::string_view typed);
  // Bytes held as the start of a sequence (a lone ESC, say) that no more bytes followed.
  std::string Flush();
  bool Holding() const { return !held_.empty(); }

 private:
  size_t kind_;
  std::string held_;
};

}  // namespace fwsim
