/*
 * Turns the bytes sent to a terminal into a grid of cells that can be queried, by running them
 * through libvterm. Feed converts PC-ANSI bytes to UTF-8 first and passes the other kinds on
 * untouched; the emulator then holds the screen contents. At translates one emulator cell, and the
 * attribute, row and text queries are built on it. Cursor visibility takes another path: libvterm
 * reports it through a callback, and State remembers it.
 */
#include "platform/testing/TerminalScreen.h"

#include <vterm.h>

#include "platform/text/CodePage437.h"

namespace fwp {
namespace {

// The controls a PC-ANSI terminal acts on instead of showing their glyph.
constexpr bool IsPcAnsiControl(uint8_t byte) {
  // ESC has to be listed so that escape sequences reach the emulator intact. Other bytes below
  // 0x20, such as 0x01, are shown as glyphs.
  return byte == 0x00 || byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A || byte == 0x0D || byte == 0x1B;
}

// ANSI colour index (0-7) to EFI colour value (blue in bit 0, green in bit 1, red in bit 2).
constexpr uint8_t kAnsiToEfi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

const char* TerminalKindName(TerminalKind kind) {
  switch (kind) {
    case TerminalKind::PcAnsi: return "PC-ANSI";
    case TerminalKind::Vt100: return "VT-100";
    case TerminalKind::Vt100Plus: return "VT-100+";
    case TerminalKind::VtUtf8: return "VT-UTF8";
  }
  return "?";
}

// libvterm keeps the pointer to the callback table rather than a copy, so the table lives here, as
// long as the emulator does.
struct TerminalScreen::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  bool cursorVisible = true;

  // libvterm passes back the State that was registered as user data. Returning 1 accepts the
  // property even when it is one this code ignores.
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<State*>(user)->cursorVisible = value->boolean != 0;
    return 1;
  }
};

TerminalScreen::TerminalScreen(TerminalKind kind, int rows, int columns)
    : kind_(kind), rows_(rows), columns_(columns), state_(std::make_unique<State>()) {
  state_->vt = vterm_new(rows, columns);
  // PC-ANSI bytes are converted to Unicode before they reach the emulator.
  vterm_set_utf8(state_->vt, kind == TerminalKind::VtUtf8 || kind == TerminalKind::PcAnsi);
  state_->screen = vterm_obtain_screen(state_->vt);
  state_->callbacks.settermprop = State::SetTermProp;
  // Registered before the reset, so that properties the reset reports already reach State. The
  // hard reset also clears the cells and puts the cursor at home.
  vterm_screen_set_callbacks(state_->screen, &state_->callbacks, state_.get());
  vterm_screen_reset(state_->screen, 1);
}

// state_ is destroyed after this body, so the callback table and user pointer stay valid while
// libvterm is being freed.
TerminalScreen::~TerminalScreen() { vterm_free(state_->vt); }

char32_t TerminalScreen::Cp437ToUnicode(uint8_t byte) { return CodePage437ToUnicode(byte); }

std::string TerminalScreen::Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

void TerminalScreen::Feed(std::string_view bytes) {
  if (kind_ != TerminalKind::PcAnsi) {
    vterm_input_write(state_->vt, bytes.data(), bytes.size());
    return;
  }
  // Each PC-ANSI byte converts on its own, so a string split over several Feed calls gives the
  // same result. An unfinished escape sequence is carried over by the emulator.
  std::string converted;
  converted.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsPcAnsiControl(byte)) {
      converted.push_back(c);
    } else {
      // One byte can grow to several: 0xC9 becomes U+2554, which is E2 95 94 in UTF-8. The
      // reserved size is therefore only a starting point.
      AppendUtf8(converted, CodePage437ToUnicode(byte));
    }
  }
  vterm_input_write(state_->vt, converted.data(), converted.size());
}

TerminalScreen::Cell TerminalScreen::At(int row, int column) const {
  Cell cell{U' ', kDefaultColour, kDefaultColour, false, false};
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return cell;
  VTermScreenCell raw{};
  if (vterm_screen_get_cell(state_->screen, VTermPos{row, column}, &raw) == 0) return cell;
  if (raw.chars[0] != 0) cell.character = raw.chars[0];
  // The default flag is tested first, because libvterm stores it beside a colour value that would
  // otherwise be returned as if it had been set explicitly.
  auto index = [&](const VTermColor& colour, bool isDefault) {
    if (isDefault) return kDefaultColour;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return static_cast<int>(colour.indexed.idx);
    // An RGB colour: the index of the palette entry it matches, else the default.
    for (int i = 0; i < 16; ++i) {
      VTermColor entry;
      vterm_state_get_palette_color(vterm_obtain_state(state_->vt), i, &entry);
      if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green && entry.rgb.blue == colour.rgb.blue) {
        return i;
      }
    }
    return kDefaultColour;
  };
  cell.foreground = index(raw.fg, VTERM_COLOR_IS_DEFAULT_FG(&raw.fg));
  cell.background = index(raw.bg, VTERM_COLOR_IS_DEFAULT_BG(&raw.bg));
  cell.bold = raw.attrs.bold != 0;
  cell.reverse = raw.attrs.reverse != 0;
  return cell;
}

// Red on green arrives as ANSI 1 and 2, which map to EFI 4 and 2, giving 4 | 2 << 4 = 0x24. Bold
// white on blue gives 7 | 8 | 1 << 4 = 0x1F. The cell's reverse flag does not affect the result.
uint8_t TerminalScreen::EfiAttributeAt(int row, int column) const {
  const Cell cell = At(row, column);
  auto efi = [](int index, int fallback, bool* bright) {
    if (index == kDefaultColour) return static_cast<uint8_t>(fallback);
    if (index >= 8) *bright = true;
    return kAnsiToEfi[index & 7];
  };
  bool bright = cell.bold;
  // An EFI background has three bits, so a bright background loses its brightness instead of
  // brightening the text.
  bool ignored = false;
  uint8_t foreground = efi(cell.foreground, 7, &bright);
  const uint8_t background = efi(cell.background, 0, &ignored);
  if (bright) foreground |= 0x08;
  return static_cast<uint8_t>(foreground | (background << 4));
}

TerminalScreen::Cursor TerminalScreen::CursorPosition() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
  return {pos.row, pos.col, state_->cursorVisible};
}

// A row outside the screen reads as blanks and so gives an empty string.
std::string TerminalScreen::RowText(int row) const {
  std::u32string line;
  for (int column = 0; column < columns_; ++column) line.push_back(CharAt(row, column));
  while (!line.empty() && line.back() == U' ') line.pop_back();
  std::string out;
  for (char32_t c : line) out += Utf8(c);
  return out;
}

// Blank rows above the last text are kept as empty lines, so line numbers match screen rows. A
// blank screen gives an empty string without a newline.
std::string TerminalScreen::Text() const {
  std::vector<std::string> lines;
  for (int row = 0; row < rows_; ++row) lines.push_back(RowText(row));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace fwp
