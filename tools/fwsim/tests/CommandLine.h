// Running the simulator (or the fw script) as a user would, for tests of their command lines:
// in a directory of the test's own, capturing the exit status, stdout and stderr apart.
#pragma once

#include <string>
#include <vector>

namespace fwsim::testing {

struct RunResult {
  int exitCode = -1;  // -1 when the process did not exit normally (a signal)
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `program args...` in `cwd` with `env` ("KEY=value") added to the environment.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env = {});

// A fresh empty directory under the test temporary directory.
std::string FreshDir(const std::string& name);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
// The number of lines in `text` (a last line without a newline counts).
size_t LineCount(const std::string& text);

}  // namespace fwsim::testing
