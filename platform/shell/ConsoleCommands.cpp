// mode, cls, attr, reset and exit: the console's modes and colours, and leaving the shell.
#include "platform/shell/Keys.h"
#include "platform/shell/Shell.h"

namespace fwp::shell {
namespace {

// The position is the colour number used in the attribute byte, so the order must not change. The
// first eight also serve as backgrounds.
const char* const kColourNames[] = {"black",    "blue",      "green",      "cyan",      "red",          "magenta",
                                    "brown",    "lightgray", "darkgray",   "lightblue", "lightgreen",   "lightcyan",
                                    "lightred", "lightmagenta", "yellow", "white"};

// Tries the first limit names, then a number up to limit - 1, so with a limit of 8 both "yellow"
// and "14" are refused. The limit must lie between 1 and 16, the size of the table. On failure
// *colour is left unwritten.
bool ParseColour(const std::string& text, unsigned limit, unsigned* colour) {
  for (unsigned i = 0; i < limit; ++i) {
    if (text == kColourNames[i]) {
      *colour = i;
      return true;
    }
  }
  uint64_t v;
  if (!ParseNumber(text, limit - 1, &v)) return false;
  *colour = static_cast<unsigned>(v);
  return true;
}

void Mode(Shell& s, const Args& args) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = s.Io().Out();
  if (out == nullptr || out->Mode == nullptr) return s.Error("mode", "no console output");
  if (args.empty()) {
    // The bound of 64 keeps the listing finite whatever MaxMode the console reports.
    for (INT32 m = 0; m < out->Mode->MaxMode && m < 64; ++m) {
      UINTN columns = 0, rows = 0;
      EFI_STATUS status = out->QueryMode(out, static_cast<UINTN>(m), &columns, &rows);
      if (status == EFI_SUCCESS) {
        s.Printf("  mode %d: %u x %u%s\n", m, unsigned(columns), unsigned(rows), m == out->Mode->Mode ? "  (current)" : "");
      } else {
        // A mode that cannot be queried is listed with its status, and the loop goes on, since a
        // later number may still be valid.
        s.Printf("  mode %d: %s\n", m, StatusText(status).c_str());
      }
    }
    return;
  }
  uint64_t mode;
  if (args.size() != 1 || !ParseNumber(args[0], 0xFFFF, &mode)) return s.Usage(*s.Find("mode"));
  // The parser only limits the number to 16 bits; whether the mode exists is left to the console's
  // answer.
  EFI_STATUS status = out->SetMode(out, static_cast<UINTN>(mode));
  if (status != EFI_SUCCESS) return s.Error("mode", "SetMode(" + args[0] + "): " + StatusText(status));
}

void Cls(Shell& s, const Args& args) {
  if (args.size() > 1) return s.Usage(*s.Find("cls"));
  if (args.size() == 1) {
    unsigned background;
    if (!ParseColour(args[0], 8, &background)) return s.Error("cls", "background is 0-7 or a colour name (black ... lightgray)");
    // Keeps the foreground half and replaces the background: 0x07 with background 1 becomes 0x17.
    // This comes before the clear so that the screen is blanked in the new colour.
    s.Io().SetAttribute((s.Io().Attribute() & 0x0F) | (background << 4));
  }
  s.Io().ClearScreen();
}

void Attr(Shell& s, const Args& args) {
  if (args.empty()) {
    unsigned a = s.Io().Attribute();
    s.Printf("attribute 0x%02X: %s on %s\n", a, kColourNames[a & 0x0F], kColourNames[(a >> 4) & 0x07]);
    return;
  }
  if (args.size() > 2) return s.Usage(*s.Find("attr"));
  // The background starts as the current one, so a single argument changes the foreground alone:
  // from 0x17, "attr yellow" gives 14 | 0x10 = 0x1E.
  unsigned foreground, background = (s.Io().Attribute() >> 4) & 0x07;
  if (!ParseColour(args[0], 16, &foreground)) return s.Error("attr", "foreground is 0-15 or a colour name");
  if (args.size() == 2 && !ParseColour(args[1], 8, &background)) {
    return s.Error("attr", "background is 0-7 or a colour name (black ... lightgray)");
  }
  s.Io().SetAttribute(foreground | (background << 4));
}

void Reset(Shell& s, const Args& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "cold" && args[0] != "warm")) return s.Usage(*s.Find("reset"));
  // The check above leaves only "cold", "warm" or no argument here, and no argument means cold.
  EFI_RESET_TYPE type = args.size() == 1 && args[0] == "warm" ? EfiResetWarm : EfiResetCold;
  s.Printf("resetting (%s)\n", type == EfiResetWarm ? "warm" : "cold");
  s.Rt()->ResetSystem(type, EFI_SUCCESS, 0, nullptr);
  // On this platform ResetSystem returns to its caller and the machine restarts after the shell.
  s.RequestExit(ShellExit::Reset);
}

void Exit(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("exit"));
  s.RequestExit(ShellExit::Exit);
}

}  // namespace

// Each row holds the name, the argument pattern, the help line and the handler. The handlers look
// up their own row by name to print its usage and dereference the result, so a command renamed
// here must be renamed in its handler too.
std::vector<Command> ConsoleCommands() {
  return {
      {"mode", "[n]", "the console's text modes, or switch to one", Mode},
      {"cls", "[background]", "clear the screen (in a background colour 0-7)", Cls},
      {"attr", "[fg [bg]]", "show or set the colours (0-15 / 0-7 or names)", Attr},
      {"reset", "[cold|warm]", "reset: every image again, NV variables kept", Reset},
      {"exit", "", "leave the shell and the console", Exit},
  };
}

}  // namespace fwp::shell
