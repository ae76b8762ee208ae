/*
 * Switches a terminal to raw mode and puts it back through a single path. The constructor saves
 * the settings, publishes the descriptor in g_fd, hooks the signals and atexit, and only then goes
 * raw. Restore() acts only while g_fd is set. The saved state is shared by the whole process, so
 * one object may be live at a time.
 */
#include "console/HostTerminal.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace fwsim {
namespace {

// One saved state per process: the handlers and atexit reach it without an object.
struct termios g_saved;
volatile sig_atomic_t g_fd = -1;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

// Show the cursor and reset the colours too: a full-screen program may have left them changed.
constexpr char kResetAttributes[] = "\033[0m\033[?25h";

void OnSignal(int signal) {
  HostTerminal::Restore();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
  }
  // The signal is blocked while its handler runs, so this one arrives after the return, under the
  // previous disposition.
  raise(signal);
}

}  // namespace

void HostTerminal::Restore() {
  int fd = g_fd;
  if (fd < 0) return;
  // Cleared before the restore, so a later call from atexit or the destructor returns early.
  g_fd = -1;
  tcsetattr(fd, TCSAFLUSH, &g_saved);
  ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
  (void)ignored;
}

HostTerminal::HostTerminal(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &g_saved) != 0) return;
  struct termios raw = g_saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_fd = fd;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
  static bool registered = false;
  if (!registered) {
    std::atexit(Restore);
    registered = true;
  }
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    g_fd = -1;
    return;
  }
  raw_ = true;
}

HostTerminal::~HostTerminal() {
  if (!raw_) return;
  Restore();
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace fwsim
