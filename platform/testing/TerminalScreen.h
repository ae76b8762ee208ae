// The screen a terminal shows for the bytes it receives, interpreted by a real terminal emulator
// library (libvterm) rather than by our own decoder: per-cell character and colours, and the
// cursor. One screen per terminal kind:
//   PC-ANSI   bytes are code page 437: every byte except the controls such a terminal acts on
//             (NUL, BEL, BS, TAB, LF, CR, ESC) is shown as its code page 437 character;
//   VT-100, VT-100+  bytes go to the emulator as an 8-bit VT terminal receives them;
//   VT-UTF8   bytes are UTF-8.
// Tests feed it what a serial port transmitted; the simulator renders it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fwp {

enum class TerminalKind : uint8_t { PcAnsi = 0, Vt100 = 1, Vt100Plus = 2, VtUtf8 = 3 };
const char* TerminalKindName(TerminalKind kind);  // "PC-ANSI", "VT-100", "VT-100+", "VT-UTF8"

class TerminalScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // An ANSI colour index 0-7 (black, red, green, yellow, blue, magenta, cyan, white), or
  // kDefaultColour where no colour was set.
  static constexpr int kDefaultColour = -1;

  struct Cell {
    char32_t character;  // U+0020 for an empty cell
    int foreground;      // ANSI index or kDefaultColour
    int background;
    bool bold;
    bool reverse;
  };
  struct Cursor {
    int row;
    int column;
    bool visible;
    bool operator==(const Cursor&) const = default;
  };

  explicit TerminalScreen(TerminalKind kind, int rows = kRows, int columns = kColumns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void Feed(std::string_view bytes);
  void Feed(const std::vector<uint8_t>& bytes) {
    Feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  TerminalKind Kind() const { return kind_; }
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Out-of-range positions give an empty cell.
  Cell At(int row, int column) const;
  char32_t CharAt(int row, int column) const { return At(row, column).character; }
  // The cell's colours as an EFI text attribute: foreground in bits 0-3 (bold makes it bright),
  // background in bits 4-6; default colours count as light grey on black.
  uint8_t EfiAttributeAt(int row, int column) const;
  Cursor CursorPosition() const;
  // One row as UTF-8, trailing blanks removed.
  std::string RowText(int row) const;
  // Every row, each followed by a newline, trailing blank rows removed.
  std::string Text() const;

  // The character a code page 437 byte shows on a PC-ANSI terminal (the glyph of 0x00-0x1F and
  // 0x7F included).
  static char32_t Cp437ToUnicode(uint8_t byte);
  static std::string Utf8(char32_t c);

 private:
  struct State;
  TerminalKind kind_;
  int rows_;
  int columns_;
  std::unique_ptr<State> state_;
};

}  // namespace fwp
