/*
 * Times the host and firmware builds of the library's copy against memcpy, or memmove where the
 * ranges overlap, across layouts, sizes and alignments. Each case first sizes a batch from a trial
 * run, then times all three copies in each round and keeps the medians. Ratios are library time
 * over own time, so above 1 means faster than the library.
 */
#include "CopyBench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/DriverSupportLib.h"
#include "lib/tests/FirmwareCopy.h"

namespace bench {
namespace {

using Copy = void (*)(void*, const void*, size_t);

// The wrappers drop the return value so that all copies share one function type.
void LibraryMemcpy(void* d, const void* s, size_t n) { std::memcpy(d, s, n); }
void LibraryMemmove(void* d, const void* s, size_t n) { std::memmove(d, s, n); }
void HostCopy(void* d, const void* s, size_t n) { MemoryCopy(d, s, static_cast<UINTN>(n)); }

// Called through volatile pointers so that no call is inlined or folded into the loop.
Copy volatile kLibraryMemcpy = LibraryMemcpy;
Copy volatile kLibraryMemmove = LibraryMemmove;
Copy volatile kHost = HostCopy;
Copy volatile kFirmware = FirmwareMemoryCopy;

// Takes its own copy to sort. An even count gives the upper of the two middle values, and at least
// one value is required.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nanoseconds per copy over a batch of `count` copies.
double Batch(Copy copy, uint8_t* d, const uint8_t* s, size_t n, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) copy(d, s, n);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

struct Layout {
  const char* kind;
  const char* shift;
  bool overlapping;
};

}  // namespace

std::vector<CopyCase> MeasureCopies(int rounds) {
  const size_t sizes[] = {16, 64, 256, 4096, 65536, 1 << 20};
  const Layout layouts[] = {
      {"disjoint", "", false},
      {"overlap, destination below", "n/2", true},
      {"overlap, destination above", "n/2", true},
      {"overlap, destination below", "8 B", true},
      {"overlap, destination above", "8 B", true},
  };
  const size_t maxBytes = size_t{1} << 20;
  // Source and destination both fit at the largest size: the source starts just past 1 MB, and an
  // overlapping destination moves by about half a megabyte at most. The size is a multiple of 64,
  // as aligned_alloc expects.
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(64, 3 * maxBytes + 256));
  for (size_t i = 0; i < 3 * maxBytes + 256; ++i) memory[i] = static_cast<uint8_t>(i * 7 + 1);

  std::vector<CopyCase> cases;
  for (const Layout& layout : layouts) {
    for (size_t n : sizes) {
      const bool narrow = std::strcmp(layout.shift, "8 B") == 0;
      if (narrow && n <= 16) continue;  // the same as n/2
      for (bool aligned : {true, false}) {
        uint8_t* source = memory + maxBytes + 64 + (aligned ? 0 : 1);
        uint8_t* destination = memory + (aligned ? 0 : 3);
        if (layout.overlapping) {
          // The unaligned source is at an odd address, and the two extra bytes keep the
          // destination odd as well: for 4096 bytes the shift is 2050.
          const size_t shift = (narrow ? 8 : n / 2) + (aligned ? 0 : 2);
          const bool below = std::strstr(layout.kind, "below") != nullptr;
          destination = below ? source - shift : source + shift;
        }
        CopyCase c{layout.kind, layout.shift, n, aligned, layout.overlapping ? "memmove" : "memcpy", 0, 0, 0, 0};
        Copy reference = layout.overlapping ? kLibraryMemmove : kLibraryMemcpy;
        // A batch of about 100 microseconds of library copies.
        double once = Batch(reference, destination, source, n, 64);
        // A trial of 250 ns per copy gives 400 copies. Slow cases still get four, and the lower
        // limit of 1 ns keeps the division bounded.
        int count = std::clamp(static_cast<int>(100000 / std::max(once, 1.0)), 4, 200000);
        std::vector<double> library, host, firmware, hostRatio, firmwareRatio;
        for (int r = 0; r < rounds; ++r) {
          // The order rotates so that no copy always runs first after a change of case.
          double t[3];
          Copy copies[3] = {reference, kHost, kFirmware};
          for (int k = 0; k < 3; ++k) {
            // Round 0 starts with the library, round 1 with the host copy, round 2 with the
            // firmware copy. Times are stored by copy, not by turn, so the ratios below hold in
            // any order.
            int which = (k + r) % 3;
            t[which] = Batch(copies[which], destination, source, n, count);
          }
          library.push_back(t[0]);
          // Dividing within a round compares times taken close together, so slow drift of the
          // machine largely cancels out.
          hostRatio.push_back(t[0] / t[1]);
          firmwareRatio.push_back(t[0] / t[2]);
        }
        c.referenceNs = Median(library);
        c.host = Median(hostRatio);
        c.firmware = Median(firmwareRatio);
        if (layout.overlapping) {
          c.goal = n >= 4096 ? 0.5 : 0;
        } else {
          c.goal = n >= 256 ? 0.9 : n == 64 ? 0.8 : 0;
        }
        cases.push_back(c);
      }
    }
  }
  std::free(memory);
  return cases;
}

}  // namespace bench
