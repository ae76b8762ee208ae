#include "platform/testing/TerminalScreen.h"

#include <vterm.h>

namespace fwp {
namespace {

// Code page 437, all 256 bytes: the glyphs of the control range, ASCII, and the upper half.
constexpr char32_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7E are ASCII, 0x7F the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049,
    0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065,
    0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073,
    0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5,
    0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1,
    0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C,
    0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C,
    0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};
static_assert(sizeof(kCp437) / sizeof(kCp437[0]) == 256);

// The controls a PC-ANSI terminal acts on instead of showing their glyph.
constexpr bool IsPcAnsiControl(uint8_t byte) {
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

struct TerminalScreen::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};
  bool cursorVisible = true;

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
  vterm_screen_set_callbacks(state_->screen, &state_->callbacks, state_.get());
  vterm_screen_reset(state_->screen, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(state_->vt); }

char32_t TerminalScreen::Cp437ToUnicode(uint8_t byte) { return kCp437[byte]; }

std::string TerminalScreen::Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

void TerminalScreen::Feed(std::string_view bytes) {
  if (kind_ != TerminalKind::PcAnsi) {
    vterm_input_write(state_->vt, bytes.data(), bytes.size());
    return;
  }
  std::string converted;
  converted.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsPcAnsiControl(byte)) {
      converted.push_back(c);
    } else {
      converted += Utf8(kCp437[byte]);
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

uint8_t TerminalScreen::EfiAttributeAt(int row, int column) const {
  const Cell cell = At(row, column);
  auto efi = [](int index, int fallback, bool* bright) {
    if (index == kDefaultColour) return static_cast<uint8_t>(fallback);
    if (index >= 8) *bright = true;
    return kAnsiToEfi[index & 7];
  };
  bool bright = cell.bold;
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

std::string TerminalScreen::RowText(int row) const {
  std::u32string line;
  for (int column = 0; column < columns_; ++column) line.push_back(CharAt(row, column));
  while (!line.empty() && line.back() == U' ') line.pop_back();
  std::string out;
  for (char32_t c : line) out += Utf8(c);
  return out;
}

std::string TerminalScreen::Text() const {
  std::vector<std::string> lines;
  for (int row = 0; row < rows_; ++row) lines.push_back(RowText(row));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

}  // namespace fwp
