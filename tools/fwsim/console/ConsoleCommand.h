// `fwsim console`: boots the default machine as `fwsim boot` does, binds the serial terminal of
// the console port in the chosen terminal kind, connects that port's UART to the user's terminal
// (or a pty, or one TCP client) and runs the firmware shell on the system table's console until
// the user leaves; `reset` boots the machine again with its non-volatile variables.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace fwsim {

struct ConsoleOptions {
  std::vector<std::string> assignments;
  std::string machineFile;
  std::vector<std::string> only;
  std::string imageDir;
  std::string variablesFile;
  std::string terminal;  // empty: the kind the "Setup" variable names
  std::string serial = "stdio";
};

class ConsoleCommand {
 public:
  explicit ConsoleCommand(CLI::App& app);
  bool Parsed() const { return command_->parsed(); }
  // Runs the console; the process's exit status.
  int Run();

 private:
  CLI::App* command_;
  ConsoleOptions options_;
};

}  // namespace fwsim
