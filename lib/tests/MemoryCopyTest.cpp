// MemoryCopy against a byte-by-byte reference over every small length, source alignment and
// overlap, and over chosen overlaps of longer lengths: the host build's copy, and the firmware
// build's code (MemoryCopy, memcpy, memmove) compiled from the same source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/DriverSupportLib.h"
#include "lib/tests/FirmwareCopy.h"

namespace fwp::testing {
namespace {

using CopyFunction = void (*)(void* destination, const void* source, size_t length);

void HostMemoryCopy(void* d, const void* s, size_t n) { MemoryCopy(d, s, static_cast<UINTN>(n)); }
void FirmwareMemcpyCall(void* d, const void* s, size_t n) { FirmwareMemcpy(d, s, n); }
void FirmwareMemmoveCall(void* d, const void* s, size_t n) { FirmwareMemmove(d, s, n); }

struct Implementation {
  const char* name;
  CopyFunction copy;
  bool overlapping;  // also checked on overlapping ranges (memcpy's callers never pass those)
};

// Bytes without a short period, so a copy from the wrong place never matches by accident.
void Scramble(std::vector<uint8_t>& buffer, uint32_t seed) {
  for (auto& byte : buffer) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
}

class CopyCheck {
 public:
  explicit CopyCheck(size_t maxLength) : buffer_(3 * maxLength + 64), before_(buffer_.size()) {}

  // Copies `length` bytes from buffer offset `source` to `source + shift`; returns "" when every
  // byte of the buffer equals the reference result, else where the first one differs.
  std::string Run(CopyFunction copy, size_t source, long shift, size_t length) {
    Scramble(buffer_, static_cast<uint32_t>(source * 7919 + length * 31 + static_cast<size_t>(shift + 100000)));
    before_ = buffer_;
    const size_t destination = static_cast<size_t>(static_cast<long>(source) + shift);
    std::vector<uint8_t> expected = before_;
    for (size_t i = 0; i < length; ++i) expected[destination + i] = before_[source + i];
    copy(buffer_.data() + destination, buffer_.data() + source, length);
    for (size_t i = 0; i < buffer_.size(); ++i) {
      if (buffer_[i] != expected[i]) {
        return "length " + std::to_string(length) + ", source offset " + std::to_string(source) + ", shift " +
               std::to_string(shift) + ": byte " + std::to_string(i) + " is " + std::to_string(buffer_[i]) +
               ", expected " + std::to_string(expected[i]);
      }
    }
    return "";
  }

  // A source offset with the given alignment that leaves room for shifts of +-(maxLength + 8).
  size_t Base(size_t alignment) const { return buffer_.size() / 3 / 4 * 4 + alignment + 16; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> before_;
};

class MemoryCopyTest : public ::testing::TestWithParam<Implementation> {};

// Every length to 160 (past the short-copy, word-loop and string-move thresholds), every source
// alignment, every destination from well below to well above the source.
TEST_P(MemoryCopyTest, EverySmallLengthAlignmentAndOverlap) {
  const Implementation& impl = GetParam();
  constexpr size_t kMaxLength = 160;
  CopyCheck check(kMaxLength);
  for (size_t length = 0; length <= kMaxLength; ++length) {
    for (size_t alignment = 0; alignment < 4; ++alignment) {
      const long reach = static_cast<long>(length) + 4;
      for (long shift = -reach; shift <= reach; ++shift) {
        const bool overlaps = shift != 0 && static_cast<size_t>(shift < 0 ? -shift : shift) < length;
        if (overlaps && !impl.overlapping) continue;
        const std::string mismatch = check.Run(impl.copy, check.Base(alignment), shift, length);
        ASSERT_EQ(mismatch, "") << impl.name;
      }
    }
  }
}

// Longer lengths, with shifts at the edges of the word, string-move and chunk paths.
TEST_P(MemoryCopyTest, LongLengthsAtChosenOverlaps) {
  const Implementation& impl = GetParam();
  const size_t lengths[] = {255, 256, 257, 1023, 4101, 65539};
  CopyCheck check(65539);
  for (size_t length : lengths) {
    const long n = static_cast<long>(length);
    const long magnitudes[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 127, 128, 129, n / 2, n - 1, n, n + 1};
    for (size_t alignment = 0; alignment < 4; ++alignment) {
      for (long magnitude : magnitudes) {
        for (long shift : {magnitude, -magnitude}) {
          const bool overlaps = shift != 0 && magnitude < n;
          if (overlaps && !impl.overlapping) continue;
          const std::string mismatch = check.Run(impl.copy, check.Base(alignment), shift, length);
          ASSERT_EQ(mismatch, "") << impl.name;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, MemoryCopyTest,
                         ::testing::Values(Implementation{"HostMemoryCopy", HostMemoryCopy, true},
                                           Implementation{"FirmwareMemoryCopy", FirmwareMemoryCopy, true},
                                           Implementation{"FirmwareMemmove", FirmwareMemmoveCall, true},
                                           Implementation{"FirmwareMemcpy", FirmwareMemcpyCall, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fwp::testing
