// Instruction counts of stretches of this process, in user mode: the CPU's instruction counter
// through perf_event_open where the machine allows it, else the same program run again under
// callgrind, each stretch ending in a dump of the profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Stretch {
  std::string label;
  uint64_t instructions;
};

// Marks the ends of measured stretches.
class StretchCounter {
 public:
  virtual ~StretchCounter() = default;
  // Starts counting afresh: what ran since the last mark belongs to no stretch.
  virtual void Start() = 0;
  // Ends the stretch since the previous mark (or since Start) and names it.
  virtual void Mark(const std::string& label) = 0;
};

// The hardware counter, or null when the machine does not offer it to this process.
std::unique_ptr<StretchCounter> OpenHardwareCounter(std::vector<Stretch>* stretches);
// A counter for a program running under callgrind (dumps; read back by RunUnderCallgrind).
std::unique_ptr<StretchCounter> CallgrindCounter();
bool RunningUnderValgrind();

// Runs `arguments` (this program and its options) under callgrind with its profile dumps in a
// temporary directory and returns the stretches in order; empty with *error set when valgrind
// is missing or the run fails.
std::vector<Stretch> RunUnderCallgrind(const std::vector<std::string>& arguments, std::string* error);

}  // namespace bench
