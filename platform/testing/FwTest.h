// Test fixtures for drivers and the platform: a fresh Platform and Dispatcher for every test,
// and helpers to assert that nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/providers/PlatformProviders.h"

namespace fwp::testing {

// Gives a test its own platform core, the standard providers and an image dispatcher. The
// accessors forward to these, so the test body and the images it runs act on the same boot
// services, runtime services and simulated hardware. When the test ends, TearDown turns the memory
// errors the platform has counted into test failures. It does not look for leaks: a test that
// cares takes a Snapshot before and after and compares the two.
class PlatformTest : public ::testing::Test {
 protected:
  // The fixture installs the platform's standard providers over the fresh core.
  explicit PlatformTest(PlatformOptions options = {})
      : platform_(options), providers_(PlatformProviders::Install(platform_)), images_(platform_) {}

  Platform& platform() { return platform_; }
  Dispatcher& images() { return images_; }
  TextConsole& conOut() { return providers_.ConOut(); }
  TextConsole& stdErr() { return providers_.StdErr(); }
  StatusCodeSink& statusCodes() { return providers_.StatusCodes(); }
  HobList& hobs() { return providers_.Hobs(); }
  EFI_BOOT_SERVICES* bs() { return platform_.BootServices(); }
  EFI_RUNTIME_SERVICES* rt() { return platform_.RuntimeServices(); }
  EFI_SYSTEM_TABLE* st() { return platform_.SystemTable(); }
  Machine& machine() { return platform_.Hardware(); }

  // Any error status becomes null, so assert on the result before using it. T is not checked
  // against the GUID; the caller has to pair them correctly.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs()->LocateProtocol(&guid, nullptr, &interface))) return nullptr;
    return static_cast<T*>(interface);
  }

  // Pool blocks and pages now outstanding, to compare before and after a lifecycle.
  struct MemorySnapshot {
    size_t poolBlocks;
    size_t poolBytes;
    size_t pages;
    bool operator==(const MemorySnapshot&) const = default;
  };
  MemorySnapshot Snapshot() const {
    const MemoryManager& m = const_cast<Platform&>(platform_).Memory();
    return {m.OutstandingPoolCount(), m.OutstandingPoolBytes(), m.OutstandingPages()};
  }

  // Both checks are EXPECT, so one failing does not hide the other. A test that provokes either
  // error on purpose needs a Platform of its own.
  void TearDown() override {
    EXPECT_EQ(platform_.Memory().GuardViolations(), 0u) << "a pool block was written past its end";
    EXPECT_EQ(platform_.Memory().BadFrees(), 0u) << "FreePool of a pointer that was not allocated";
  }

 private:
  // Members are built in this order. The providers and the dispatcher are both made from
  // platform_, so it has to come first.
  Platform platform_;
  PlatformProviders& providers_;
  Dispatcher images_;
};

inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected, const void* actual, size_t size) {
  const uint8_t* a = static_cast<const uint8_t*>(actual);
  if (expected.size() != size) {
    return ::testing::AssertionFailure() << "size " << size << ", expected " << expected.size();
  }
  // The sizes are equal by now, so one index is valid for both buffers. Only the first differing
  // byte is reported.
  for (size_t i = 0; i < size; ++i) {
    if (expected[i] != a[i]) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "byte %zu is 0x%02X, expected 0x%02X", i, a[i], expected[i]);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fwp::testing
