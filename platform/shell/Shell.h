// The firmware shell: a host-side application on the platform's console. It reads command lines
// from ConIn, writes through ConOut (so every console behind it shows the output) and reaches
// the system only through the system table, the boot and runtime services and the protocols
// the drivers publish.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/shell/LineEditor.h"
#include "platform/shell/ShellIo.h"
#include "platform/text/StatusText.h"

namespace fwp::shell {

// An image the dispatcher started, as the boot log recorded it (the loaded image protocol
// carries no name on this platform).
struct ImageInfo {
  std::string name;
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool unloaded = false;
};

struct ShellEnvironment {
  EFI_SYSTEM_TABLE* systemTable = nullptr;
  EFI_HANDLE imageHandle = nullptr;  // the shell's own handle: the agent of what it opens
  std::vector<ImageInfo> images;
  EFI_EVENT stop = nullptr;          // signalled by the host when the user leaves; may be null
};

enum class ShellExit { Exit, Reset, Hangup };

using Args = std::vector<std::string>;
class Shell;

struct Command {
  const char* name;
  const char* usage;  // arguments, e.g. "[handle]"
  const char* help;
  void (*run)(Shell& shell, const Args& args);
};

// The command tables, one per area (each in its own file).
std::vector<Command> SystemCommands();    // drivers, dh, devices, memmap
std::vector<Command> VariableCommands();  // dmpstore, setvar
std::vector<Command> TableCommands();     // pci, acpi, bootscript, datahub
std::vector<Command> HiiCommands();       // hii, setup
std::vector<Command> ConsoleCommands();   // mode, cls, attr, reset, exit

class Shell {
 public:
  static constexpr const char16_t* kPrompt = u"Shell> ";

  explicit Shell(ShellEnvironment environment);

  // Prompts, reads and runs lines until `exit`, `reset` or the end of the session.
  ShellExit Run();
  // Runs one command line as if typed.
  void Execute(const std::string& line);

  ShellIo& Io() { return io_; }
  EFI_SYSTEM_TABLE* St() const { return env_.systemTable; }
  EFI_BOOT_SERVICES* Bs() const { return env_.systemTable->BootServices; }
  EFI_RUNTIME_SERVICES* Rt() const { return env_.systemTable->RuntimeServices; }
  const ShellEnvironment& Environment() const { return env_; }
  const std::vector<Command>& Commands() const { return commands_; }

  // What commands call.
  void Print(std::string_view text) { io_.Print(text); }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "<command>: <message>" on one line.
  void Error(const std::string& command, const std::string& message);
  void Usage(const Command& command);
  const Command* Find(const std::string& name) const;
  void RequestExit(ShellExit how) { exit_ = how; }
  // The name the boot log gives an image handle, or empty.
  std::string ImageName(EFI_HANDLE handle) const;
  // Every handle, in the order LocateHandle gives them; "handle numbers" are 1-based indexes.
  std::vector<EFI_HANDLE> AllHandles() const;

 private:
  ShellEnvironment env_;
  ShellIo io_;
  LineEditor editor_;
  std::vector<Command> commands_;
  std::optional<ShellExit> exit_;
};

// Splits a line into words; double quotes group words and keep spaces. False (with a message)
// on an unterminated quote.
bool SplitWords(const std::string& line, Args* words, std::string* error);
// Parses a number (decimal, or hex with 0x); false when it is not one or exceeds `max`.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value);
using ::fwp::StatusText;
inline bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace fwp::shell
