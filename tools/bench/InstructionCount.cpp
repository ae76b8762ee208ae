/*
 * Counts user-mode instructions per labelled stretch by one of two routes behind the same Start
 * and Mark calls. The hardware route subtracts successive counter readings and appends to the
 * caller's vector at once. The callgrind route leaves one dump file per Mark; RunUnderCallgrind,
 * in the parent process, spawns the child, waits for it, then reads the numbered dumps back in
 * order and deletes them.
 */
#include "InstructionCount.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace bench {
namespace {

// Owns the descriptor and closes it; the vector belongs to the caller and must outlive the
// counter.
class HardwareCounter : public StretchCounter {
 public:
  HardwareCounter(int fd, std::vector<Stretch>* stretches) : fd_(fd), stretches_(stretches) {}
  ~HardwareCounter() override { close(fd_); }
  void Start() override { last_ = Read(); }
  void Mark(const std::string& label) override {
    uint64_t now = Read();
    stretches_->push_back({label, now - last_});
    last_ = Read();  // the bookkeeping above is not part of the next stretch
  }
  uint64_t Read() const {
    uint64_t value = 0;
    if (read(fd_, &value, sizeof value) != sizeof value) return 0;
    return value;
  }

 private:
  int fd_;
  std::vector<Stretch>* stretches_;
  uint64_t last_ = 0;
};

class DumpCounter : public StretchCounter {
 public:
  void Start() override { CALLGRIND_ZERO_STATS; }
  // The dump request also zeroes the counts, so each file holds just the stretch since the
  // previous mark.
  void Mark(const std::string& label) override { CALLGRIND_DUMP_STATS_AT(label.c_str()); }
};

// The label and the instruction total of one callgrind dump file; false when it is not one.
bool ReadDump(const std::string& path, Stretch* stretch) {
  std::ifstream in(path);
  if (!in) return false;
  const std::string trigger = "desc: Trigger: Client Request: ";
  bool labelled = false, counted = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(trigger, 0) == 0) {
      stretch->label = line.substr(trigger.size());
      labelled = true;
    } else if (line.rfind("summary: ", 0) == 0) {
      // strtoull stops at the first non-digit, so with several event columns the first is taken.
      stretch->instructions = std::strtoull(line.c_str() + 9, nullptr, 10);
      counted = true;
    }
    if (labelled && counted) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<StretchCounter> OpenHardwareCounter(std::vector<Stretch>* stretches) {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_HARDWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd < 0) return nullptr;
  auto counter = std::make_unique<HardwareCounter>(fd, stretches);
  // A counter that opens but never counts (some virtual machines) is no counter.
  uint64_t before = counter->Read();
  volatile uint32_t sink = 0;
  for (uint32_t i = 0; i < 10000; ++i) sink = sink + i;
  // The loop makes 10,000 passes of at least one instruction each, and failed reads give 0 - 0 =
  // 0, so a smaller difference means no working counter.
  if (counter->Read() - before < 10000) return nullptr;
  return counter;
}

std::unique_ptr<StretchCounter> CallgrindCounter() { return std::make_unique<DumpCounter>(); }

bool RunningUnderValgrind() { return RUNNING_ON_VALGRIND != 0; }

std::vector<Stretch> RunUnderCallgrind(const std::vector<std::string>& arguments, std::string* error) {
  char directory[] = "/tmp/fw-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    *error = "cannot make a temporary directory";
    return {};
  }
  const std::string profile = std::string(directory) + "/profile";
  std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                                      "--dump-instr=no", "--compress-strings=no", "--compress-pos=no", "-q"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into command, which must stay unchanged until the spawn.
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output is discarded so that it cannot mix with this program's table or
  // JSON.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0) {
    *error = "valgrind is not installed";
  } else if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "the run under callgrind failed";
  }
  std::vector<Stretch> stretches;
  // Dumps are read from number 1 upwards; the first one that is absent or unreadable ends the
  // list.
  for (int n = 1;; ++n) {
    Stretch s;
    const std::string path = profile + "." + std::to_string(n);
    if (!ReadDump(path, &s)) break;
    stretches.push_back(s);
    unlink(path.c_str());
  }
  unlink(profile.c_str());
  rmdir(directory);
  // error must be empty on entry: any text in it, old or new, discards the stretches.
  if (!error->empty()) stretches.clear();
  return stretches;
}

}  // namespace bench
