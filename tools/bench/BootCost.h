// The instructions of a whole simulated boot of every built image, of each image's entry point
// within it, and of the floor: one memset of the size of the HII database's glyph store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "InstructionCount.h"

namespace bench {

struct BootCost {
  std::string counter;                // how the instructions were counted
  std::vector<Stretch> entries;       // "Name": the entry point of each image, in boot order
  uint64_t wholeBoot = 0;             // platform, board, every image, connect, late boot
  uint64_t floor = 0;                 // one memset of storeBytes
  size_t storeBytes = 0;
};

// Runs the measured boot and the floor, marking the stretches on `counter`: "boot" between
// entry points, "entry:Name" for each entry point, "floor:BYTES" for the memset.
void MeasureBoot(StretchCounter& counter);
// Reads the stretches MeasureBoot marked.
BootCost SummarizeBoot(const std::vector<Stretch>& stretches, const std::string& counter);

}  // namespace bench
