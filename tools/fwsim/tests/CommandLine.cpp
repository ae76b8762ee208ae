/*
 * Runs a program in a child process with its stdout and stderr sent to two files in the working
 * directory, waits for it to end, then reads both back and removes them. With files rather than
 * pipes the child can print a lot while the parent only waits. The other helpers set up a test's
 * directory and inputs, and read or count what a run produced.
 */
#include "CommandLine.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace fwsim::testing {

RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env) {
  // The child opens these after its chdir and the parent without one, so cwd must be absolute.
  const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

std::string FreshDir(const std::string& name) {
  // The process id keeps tests running in parallel processes apart; within one process, reusing a
  // name wipes the earlier directory.
  std::string dir = ::testing::TempDir() + "/fwsim-cli-" + name + "-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t LineCount(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  // An unfinished last line adds one: "a\nb" gives 2, "a\n" gives 1 and an empty text 0.
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace fwsim::testing
