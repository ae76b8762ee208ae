// Reads one command line from the console with editing: printable characters insert at the
// cursor, Backspace and Delete remove, Left/Right/Home/End move, Up/Down walk the history, Esc
// clears the line, Enter ends it. The echo moves the cursor with backspace characters, which
// every text console understands. Nothing a key sends can overrun the line: characters past
// the limit are dropped and the line is reported as too long instead of being run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/ShellIo.h"

namespace fwp::shell {

struct EditedLine {
  std::u16string text;
  size_t droppedForLength = 0;  // characters typed past the limit
  size_t droppedControls = 0;   // control characters and keys with no meaning here
};

class LineEditor {
 public:
  static constexpr size_t kMaxLine = 255;
  static constexpr size_t kMaxHistory = 64;

  explicit LineEditor(ShellIo& io) : io_(io) {}

  // Shows `prompt` and edits until Enter; nothing when the session ended.
  std::optional<EditedLine> Read(const std::u16string& prompt);
  void Remember(const std::u16string& line);
  const std::vector<std::u16string>& History() const { return history_; }

 private:
  void Replace(std::u16string& line, size_t& cursor, const std::u16string& with);
  void MoveLeft(size_t n);
  ShellIo& io_;
  std::vector<std::u16string> history_;
};

}  // namespace fwp::shell
