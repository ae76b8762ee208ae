// MemoryCopy against the C library's memcpy (disjoint ranges) and memmove (overlapping ranges),
// timed side by side in one run: the host build's copy and the firmware build's code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct CopyCase {
  std::string kind;       // "disjoint", "overlap, destination below" / "above"
  std::string shift;      // how far the destination lies from the source, for overlaps
  size_t bytes;
  bool aligned;           // both ranges 64-byte aligned; else source +1, destination +3
  std::string reference;  // "memcpy" or "memmove"
  double referenceNs;     // median time of one library copy
  double host;            // library time / host MemoryCopy time (1.0 = as fast)
  double firmware;        // library time / firmware MemoryCopy time
  double goal;            // the firmware figure wanted, 0 for none
};

// `rounds` timed rounds per case (each times all three copies once, in turn).
std::vector<CopyCase> MeasureCopies(int rounds);

}  // namespace bench
