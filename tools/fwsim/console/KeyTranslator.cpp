#include "console/KeyTranslator.h"

#include <cstddef>

namespace fwsim {
namespace {

enum Key { kUp, kDown, kRight, kLeft, kHome, kEnd, kInsert, kDelete, kPageUp, kPageDown, kF1, kKeyCount = kF1 + 10 };

struct Typed {
  const char* bytes;  // after ESC
  int key;
};

// What terminal emulators on a workstation send, after the ESC.
constexpr Typed kTyped[] = {
    {"[A", kUp},       {"[B", kDown},     {"[C", kRight},    {"[D", kLeft},     {"OA", kUp},
    {"OB", kDown},     {"OC", kRight},    {"OD", kLeft},     {"[H", kHome},     {"OH", kHome},
    {"[1~", kHome},    {"[7~", kHome},    {"[F", kEnd},      {"OF", kEnd},      {"[4~", kEnd},
    {"[8~", kEnd},     {"[2~", kInsert},  {"[3~", kDelete},  {"[5~", kPageUp},  {"[6~", kPageDown},
    {"OP", kF1},       {"OQ", kF1 + 1},   {"OR", kF1 + 2},   {"OS", kF1 + 3},   {"[11~", kF1},
    {"[12~", kF1 + 1}, {"[13~", kF1 + 2}, {"[14~", kF1 + 3}, {"[15~", kF1 + 4}, {"[17~", kF1 + 5},
    {"[18~", kF1 + 6}, {"[19~", kF1 + 7}, {"[20~", kF1 + 8}, {"[21~", kF1 + 9},
};

// What each kind's terminal sends for each key, after the ESC.
constexpr const char* kSent[4][kKeyCount] = {
    // PC-ANSI
    {"[A", "[B", "[C", "[D", "[H", "[F", "[@", "[X", "[I", "[G",
     "[M", "[N", "[O", "[P", "[Q", "[R", "[S", "[T", "[U", "[V"},
    // VT-100
    {"[A", "[B", "[C", "[D", "[H", "[K", "[@", "[P", "[?", "[/",
     "OP", "OQ", "Ow", "Ox", "Ot", "Ou", "Oq", "Or", "Op", "OM"},
    // VT-100+
    {"[A", "[B", "[C", "[D", "h", "k", "+", "-", "?", "/", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
    // VT-UTF8
    {"[A", "[B", "[C", "[D", "h", "k", "+", "-", "?", "/", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
};

}  // namespace

std::string KeyTranslator::Translate(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (held_.empty()) {
      if (c == 0x1B) held_.push_back(c);
      else out.push_back(c == 0x7F ? '\b' : c);
      continue;
    }
    held_.push_back(c);
    std::string_view tail(held_.data() + 1, held_.size() - 1);
    bool prefix = false;
    for (const Typed& t : kTyped) {
      std::string_view seq(t.bytes);
      if (seq == tail) {
        out += '\x1b';
        out += kSent[kind_ < 4 ? kind_ : 3][t.key];
        held_.clear();
        prefix = false;
        break;
      }
      if (seq.substr(0, tail.size()) == tail) prefix = true;
    }
    if (held_.empty() || prefix) continue;
    // Not one of the keys: as it was typed, except that a new ESC may start the next one.
    bool restart = c == 0x1B;
    if (restart) held_.pop_back();
    out += held_;
    held_.clear();
    if (restart) held_.push_back(c);
  }
  return out;
}

std::string KeyTranslator::Flush() {
  std::string out;
  out.swap(held_);
  return out;
}

}  // namespace fwsim
