/*
 * Turns typed lines into command calls. Run reads a line from the editor, passes it to Remember
 * and hands its UTF-8 form to Execute, which splits it into words, finds the first in the list
 * built by the constructor and calls that command with the rest. A command ends the session by
 * setting exit_ through RequestExit, which Run tests before each prompt. The editor and the print
 * methods share io_, so prompts and output go to the same console.
 */
#include "platform/shell/Shell.h"

#include <cstdarg>
#include <cstdio>

#include "efi/GlobalVariable.h"
#include "platform/core/GuidNames.h"

namespace fwp::shell {

// A quote toggles the mode and is itself dropped, so it can sit inside a word: a"b c"d gives the
// single word ab cd.
bool SplitWords(const std::string& line, Args* words, std::string* error) {
  words->clear();
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Marks the word as begun even if nothing follows, so "" arrives as an empty argument
      // instead of vanishing.
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    *error = "a quote is not closed";
    return false;
  }
  if (inWord) words->push_back(word);
  return true;
}

// The length limit keeps v from wrapping: 18 characters are at most 18 decimal digits or 0x with
// 16 hex digits, and both fit 64 bits. On false, *value is left untouched.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  uint64_t v = 0;
  size_t i = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * base + digit;
  }
  if (v > max) return false;
  *value = v;
  return true;
}

Shell::Shell(ShellEnvironment environment)
    : env_(std::move(environment)), io_(env_.systemTable, env_.stop), editor_(io_) {
  RegisterGuidName(EFI_GLOBAL_VARIABLE, "EFI_GLOBAL_VARIABLE");
  for (auto* table : {SystemCommands, VariableCommands, TableCommands, HiiCommands, ConsoleCommands}) {
    for (const Command& c : table()) commands_.push_back(c);
  }
}

void Shell::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  va_list copy;
  // Formatting uses up the list it is given, so the first try works on a copy and args stays fresh
  // for a second pass. A 600-character result does not fit small and is formatted again into a
  // string of 601 bytes.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    io_.Print(std::string_view(small, static_cast<size_t>(n)));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    io_.Print(big);
  }
  va_end(args);
}

void Shell::Error(const std::string& command, const std::string& message) {
  io_.Print(command + ": " + message + "\n");
}

void Shell::Usage(const Command& command) {
  Error(command.name, std::string("usage: ") + command.name + (command.usage[0] != '\0' ? " " : "") + command.usage);
}

const Command* Shell::Find(const std::string& name) const {
  for (const Command& c : commands_) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string Shell::ImageName(EFI_HANDLE handle) const {
  for (const ImageInfo& image : env_.images) {
    if (image.handle == handle && !image.unloaded) return image.name;
  }
  return {};
}

std::vector<EFI_HANDLE> Shell::AllHandles() const {
  std::vector<EFI_HANDLE> handles;
  UINTN count = 0;
  EFI_HANDLE* buffer = nullptr;
  if (Bs()->LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE::AllHandles, nullptr, nullptr, &count, &buffer) != EFI_SUCCESS) return handles;
  handles.assign(buffer, buffer + count);
  // The array was allocated from pool by the call and is the caller's to free once copied.
  Bs()->FreePool(buffer);
  return handles;
}

// A word of printable text for messages about what was typed.
static std::string Shown(const std::string& word) {
  std::string out;
  for (unsigned char c : word) {
    if (out.size() >= 40) {
      out += "...";
      break;
    }
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return out;
}

void Shell::Execute(const std::string& line) {
  Args words;
  std::string error;
  if (!SplitWords(line, &words, &error)) {
    Error("shell", error);
    return;
  }
  if (words.empty()) return;
  const Command* command = Find(words[0]);
  if (command == nullptr) {
    Error("shell", "unknown command '" + Shown(words[0]) + "' (help lists the commands)");
    return;
  }
  // Handlers get the arguments only, so args[0] is the first word after the command name.
  words.erase(words.begin());
  command->run(*this, words);
}

ShellExit Shell::Run() {
  // Clears the reason left by an earlier Run, which would otherwise end this one before its first
  // prompt.
  exit_.reset();
  // A shell waits for its user as long as it takes: no watchdog while it runs.
  if (Bs() != nullptr) Bs()->SetWatchdogTimer(0, 0, 0, nullptr);
  io_.Print("Firmware shell. 'help' lists the commands.\n");
  while (!exit_) {
    std::optional<EditedLine> line = editor_.Read(kPrompt);
    if (!line) return ShellExit::Hangup;
    if (line->droppedForLength > 0) {
      Printf("shell: line too long (more than %zu characters); it was not run\n", LineEditor::kMaxLine);
      continue;
    }
    if (line->droppedControls > 0) {
      Printf("shell: %zu control character%s ignored\n", line->droppedControls,
             line->droppedControls == 1 ? "" : "s");
    }
    editor_.Remember(line->text);
    Execute(Narrow(line->text));
  }
  return *exit_;
}

}  // namespace fwp::shell
