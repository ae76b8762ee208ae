/*
 * Edits a line held in memory and keeps the console's echo in step with it, using nothing but
 * plain output and backspace characters. Read takes keys one at a time, changes the text and the
 * cursor index, then repaints from the cursor on. This works only while the index and the
 * console's cursor agree, so each branch moves both. History is filled by calls to Remember, not
 * by Read itself.
 */
#include "platform/shell/LineEditor.h"

#include "platform/shell/Keys.h"

namespace fwp::shell {

void LineEditor::MoveLeft(size_t n) {
  if (n > 0) io_.Output(std::u16string(n, kCharBackspace));
}

// Redraws the line from the cursor on after an edit: the new tail, blanks over what the old one
// had beyond it, then back to the cursor.
static void RedrawTail(ShellIo& io, const std::u16string& line, size_t cursor, size_t oldLength) {
  // Deleting "b" from "abcd" leaves "acd" with the cursor at 1 and an old length of 4: this prints
  // "cd", one blank and three backspaces.
  std::u16string tail = line.substr(cursor);
  size_t blanks = oldLength > line.size() ? oldLength - line.size() : 0;
  io.Output(tail + std::u16string(blanks, u' ') + std::u16string(tail.size() + blanks, kCharBackspace));
}

// Goes back to the line's start, paints the new text over the old with blanks for any excess, then
// prints it again to leave the cursor at its end.
void LineEditor::Replace(std::u16string& line, size_t& cursor, const std::u16string& with) {
  MoveLeft(cursor);
  size_t old = line.size();
  line = with;
  cursor = 0;
  RedrawTail(io_, line, 0, old);
  io_.Output(line);
  cursor = line.size();
}

void LineEditor::Remember(const std::u16string& line) {
  // Empty lines and a repeat of the newest entry are not stored; an older duplicate is.
  if (line.empty() || (!history_.empty() && history_.back() == line)) return;
  history_.push_back(line);
  if (history_.size() > kMaxHistory) history_.erase(history_.begin());
}

std::optional<EditedLine> LineEditor::Read(const std::u16string& prompt) {
  io_.Output(prompt);
  EditedLine result;
  std::u16string& line = result.text;
  size_t cursor = 0;
  size_t recall = history_.size();  // history_.size(): the line being typed
  std::u16string typed;             // kept while walking the history
  for (;;) {
    EFI_INPUT_KEY key{};
    if (!io_.ReadKey(&key)) return std::nullopt;
    char16_t c = key.UnicodeChar;
    if (key.ScanCode == kScanNull && (c == kCharCarriageReturn || c == kCharLineFeed)) {
      io_.Output(u"\r\n");
      return result;
    }
    if (key.ScanCode == kScanNull && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
      // A full line still accepts editing keys, and each refused character is counted for the
      // caller.
      if (line.size() >= kMaxLine) {
        ++result.droppedForLength;
        continue;
      }
      size_t old = line.size();
      line.insert(cursor, 1, c);
      io_.Output(std::u16string(1, c));
      ++cursor;
      // The character is already echoed, so only text after it needs repainting. Passing old + 1,
      // the new length, asks for no blanks.
      if (cursor < line.size()) RedrawTail(io_, line, cursor, old + 1);
      continue;
    }
    if (key.ScanCode == kScanNull && c == kCharBackspace) {
      if (cursor == 0) continue;
      size_t old = line.size();
      line.erase(--cursor, 1);
      MoveLeft(1);
      RedrawTail(io_, line, cursor, old);
      continue;
    }
    if ((key.ScanCode == kScanNull && c == 0x7F) || key.ScanCode == kScanDelete) {
      if (cursor == line.size()) continue;
      size_t old = line.size();
      line.erase(cursor, 1);
      RedrawTail(io_, line, cursor, old);
      continue;
    }
    switch (key.ScanCode) {
      case kScanLeft:
        if (cursor > 0) MoveLeft(1), --cursor;
        continue;
      case kScanRight:
        if (cursor < line.size()) io_.Output(std::u16string(1, line[cursor])), ++cursor;
        continue;
      case kScanHome:
        MoveLeft(cursor);
        cursor = 0;
        continue;
      case kScanEnd:
        io_.Output(line.substr(cursor));
        cursor = line.size();
        continue;
      case kScanUp:
        if (recall == 0) continue;
        // The unfinished line is saved only on leaving it, so that Down past the newest entry can
        // bring it back.
        if (recall == history_.size()) typed = line;
        Replace(line, cursor, history_[--recall]);
        continue;
      case kScanDown:
        if (recall >= history_.size()) continue;
        ++recall;
        Replace(line, cursor, recall == history_.size() ? typed : history_[recall]);
        continue;
      case kScanEsc:
        Replace(line, cursor, u"");
        recall = history_.size();
        continue;
      default:
        ++result.droppedControls;
        continue;
    }
  }
}

}  // namespace fwp::shell
