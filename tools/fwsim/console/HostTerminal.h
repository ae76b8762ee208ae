// The user's terminal while the console runs: raw mode (every key as a byte, no echo, no
// signals from the keyboard), and its settings put back on every way out: normal return, an
// exception unwinding, exit(), and the signals that end a process (the handler restores, then
// lets the signal do what it would have done).
#pragma once

#include <termios.h>

namespace fwsim {

class HostTerminal {
 public:
  // Raw mode on `fd` when it is a terminal; nothing otherwise.
  explicit HostTerminal(int fd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  bool IsTerminal() const { return raw_; }
  // Puts the saved settings back (idempotent, async-signal-safe).
  static void Restore();

 private:
  bool raw_ = false;
};

}  // namespace fwsim
