// Allocation-failure sweeps: a scenario is run once with nothing failing, to learn how many pool
// and page allocations its call makes and what it leaves behind, then again once for every one
// of those allocations with just that one failing, each time in a fresh platform (the platform
// is deterministic, so every run makes the same allocations up to the failing one). For every
// run with a failure the sweep asserts that the call
//   - reports an error, and then leaves what the driver publishes exactly as a run of the set-up
//     alone leaves it, and the memory outstanding exactly as before the call (nothing leaked,
//     nothing freed that was in use);
//   - or reports success, and then leaves exactly what the run without failure left (the
//     allocation was one the driver could do without), unless the case says why a success may
//     carry less.
// The observer reads only after the call and may consume what it reads (closing a boot script
// table, say): the state before the call is read in a world of its own.
// A crash ends the test process, which fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/providers/PlatformProviders.h"
#include "protocols/LoadedImage.h"

namespace fwp::testing {

// One fresh platform with the standard providers and a dispatcher, as the test fixture builds
// it. A scenario's own world derives from it and adds the protocols and handles its steps share.
class SweepWorld {
 public:
  explicit SweepWorld(PlatformOptions options = {})
      : platform_(options), providers_(PlatformProviders::Install(platform_)), images_(platform_) {}
  virtual ~SweepWorld() = default;

  Platform& platform() { return platform_; }
  PlatformProviders& providers() { return providers_; }
  Dispatcher& images() { return images_; }
  EFI_BOOT_SERVICES* bs() { return platform_.BootServices(); }
  EFI_RUNTIME_SERVICES* rt() { return platform_.RuntimeServices(); }
  Machine& machine() { return platform_.Hardware(); }

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs()->LocateProtocol(&guid, nullptr, &interface))) return nullptr;
    return static_cast<T*>(interface);
  }
  // Starts an image that the scenario needs; a failure fails the test.
  void Need(const std::string& image) {
    EFI_STATUS status = images_.Run(image).status;
    EXPECT_FALSE(EFI_ERROR(status)) << image << " did not start: 0x" << std::hex << status;
  }

  // An image the set-up loaded for the call to start (the entry-point cases).
  ImageRecord* loaded = nullptr;

  struct Memory {
    size_t poolBlocks, poolBytes, pages;
    bool operator==(const Memory&) const = default;
  };
  Memory Outstanding() {
    MemoryManager& m = platform_.Memory();
    return {m.OutstandingPoolCount(), m.OutstandingPoolBytes(), m.OutstandingPages()};
  }

 private:
  Platform platform_;
  PlatformProviders& providers_;
  Dispatcher images_;
};

inline std::ostream& operator<<(std::ostream& out, const SweepWorld::Memory& m) {
  return out << m.poolBlocks << " pool blocks (" << m.poolBytes << " bytes), " << m.pages << " pages";
}

template <typename World>
struct SweepCase {
  std::string name;
  // Brings the world to the state before the call; runs with nothing failing.
  std::function<void(World&)> setup;
  // The call under test; its status.
  std::function<EFI_STATUS(World&)> call;
  // What the driver publishes, read through its interfaces (exported bytes, tables, variables,
  // protocols present) once the call is over, as text so that a difference reads well. It may
  // consume what it reads.
  std::function<std::string(World&)> observe;
  // When set, a success in spite of a failed allocation may leave less than the run without
  // failure: the reason, for the record. Otherwise such a success must leave the same.
  const char* degradedSuccess = nullptr;
  // The call's status when nothing fails (EFI_SUCCESS unless said otherwise).
  EFI_STATUS cleanStatus = EFI_SUCCESS;
  // When set, a failed call may keep memory it took (a record the driver's own rules keep, which
  // the observer then has to tolerate too): the reason, for the record.
  const char* errorMayKeepMemory = nullptr;
  // Whether the call must allocate at all (an entry point may well not).
  bool mustAllocate = true;
};

// Parameterised tests print a case by its name.
template <typename World>
void PrintTo(const SweepCase<World>& c, std::ostream* out) {
  *out << c.name;
}

enum class SweepKind { kPool, kPages };

namespace sweep_detail {

template <typename World>
struct Outcome {
  EFI_STATUS status = EFI_SUCCESS;
  bool faultTaken = false;
  std::string published;
  SweepWorld::Memory memoryBefore{}, memoryAfter{};
  uint64_t poolCalls = 0, pageCalls = 0;
};

enum class Step { kSetUpOnly, kCall };

// Equal observations, or the first line where they differ.
inline ::testing::AssertionResult SamePublished(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::istringstream e(expected), a(actual);
  std::string le, la;
  for (size_t line = 1;; ++line) {
    bool moreE = static_cast<bool>(std::getline(e, le));
    bool moreA = static_cast<bool>(std::getline(a, la));
    if (!moreE && !moreA) break;
    if (!moreE || !moreA || le != la) {
      return ::testing::AssertionFailure() << "line " << line << " is\n  " << (moreA ? la : "(none)")
                                           << "\nexpected\n  " << (moreE ? le : "(none)");
    }
  }
  return ::testing::AssertionFailure();
}

// One run in a fresh world: the set-up, then (kCall) the call with the nth allocation of `kind`
// it makes failing (0: none), then the observer.
template <typename World>
Outcome<World> Run(const SweepCase<World>& c, Step step, SweepKind kind, uint64_t nth) {
  Outcome<World> o;
  auto world = std::make_unique<World>();
  if (c.setup) c.setup(*world);
  if (::testing::Test::HasFatalFailure()) return o;
  FaultInjector& faults = world->platform().Faults();
  o.memoryBefore = world->Outstanding();
  if (step == Step::kCall) {
    uint64_t pool = faults.PoolAllocationsSeen();
    uint64_t pages = faults.PageAllocationsSeen();
    if (nth != 0) {
      if (kind == SweepKind::kPool) {
        faults.FailPoolAllocation(static_cast<uint32_t>(nth));
      } else {
        faults.FailPageAllocation(static_cast<uint32_t>(nth));
      }
    }
    o.status = c.call(*world);
    o.poolCalls = faults.PoolAllocationsSeen() - pool;
    o.pageCalls = faults.PageAllocationsSeen() - pages;
    o.faultTaken = nth != 0 && (kind == SweepKind::kPool ? o.poolCalls : o.pageCalls) >= nth;
    faults.Clear();
  }
  o.memoryAfter = world->Outstanding();
  o.published = c.observe(*world);
  MemoryManager& m = world->platform().Memory();
  EXPECT_EQ(m.GuardViolations(), 0u) << "a pool block was written past its end";
  EXPECT_EQ(m.BadFrees(), 0u) << "FreePool of a pointer that was not allocated";
  return o;
}

}  // namespace sweep_detail

// Runs the sweep over pool and page allocations; returns how many runs had a failure, so that a
// case can insist that its call allocates at all.
template <typename World>
size_t SweepAllocations(const SweepCase<World>& c) {
  using sweep_detail::Run;
  using sweep_detail::Step;
  SCOPED_TRACE("sweep " + c.name);
  sweep_detail::Outcome<World> before = Run(c, Step::kSetUpOnly, SweepKind::kPool, 0);
  if (::testing::Test::HasFatalFailure()) return 0;
  sweep_detail::Outcome<World> clean = Run(c, Step::kCall, SweepKind::kPool, 0);
  if (::testing::Test::HasFatalFailure()) return 0;
  EXPECT_EQ(clean.status, c.cleanStatus) << "the call without any failure";
  size_t runs = 0;
  for (SweepKind kind : {SweepKind::kPool, SweepKind::kPages}) {
    uint64_t calls = kind == SweepKind::kPool ? clean.poolCalls : clean.pageCalls;
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      std::ostringstream where;
      where << (kind == SweepKind::kPool ? "pool" : "page") << " allocation " << nth << " of " << calls << " failing";
      SCOPED_TRACE(where.str());
      sweep_detail::Outcome<World> o = Run(c, Step::kCall, kind, nth);
      if (::testing::Test::HasFatalFailure()) return runs;
      if (!o.faultTaken) {
        ADD_FAILURE() << "the call made only " << (kind == SweepKind::kPool ? o.poolCalls : o.pageCalls)
                      << " allocations of this kind this time";
        continue;
      }
      ++runs;
      if (EFI_ERROR(o.status)) {
        EXPECT_TRUE(sweep_detail::SamePublished(before.published, o.published))
            << "an error (0x" << std::hex << o.status << ") that changed what is published";
        if (c.errorMayKeepMemory == nullptr) {
          EXPECT_EQ(o.memoryAfter, o.memoryBefore) << "an error that left memory allocated or freed";
        }
      } else if (c.degradedSuccess == nullptr) {
        EXPECT_TRUE(sweep_detail::SamePublished(clean.published, o.published)) << "success with part of the work missing";
        EXPECT_EQ(o.memoryAfter, clean.memoryAfter) << "success that leaves other memory than a run without failure";
      }
    }
  }
  std::printf("[ sweep    ] %s: %llu pool and %llu page allocations failed in turn\n", c.name.c_str(),
              static_cast<unsigned long long>(clean.poolCalls), static_cast<unsigned long long>(clean.pageCalls));
  if (c.mustAllocate) {
    EXPECT_GT(runs, 0u) << "the call allocates nothing: the case sweeps nothing";
  }
  return runs;
}

// Bytes as hex text, for observers.
inline std::string HexText(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
    if (i % 32 == 31) out += '\n';
  }
  return out;
}

// What every driver publishes to the rest of the system: the protocols installed on any handle
// (by name, counted; the loaded-image protocols of the images themselves left out, since a
// failed start unloads its image) and every variable with its attributes and data.
inline std::string SystemView(SweepWorld& w) {
  std::vector<std::string> protocols;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(w.bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_GUID** guids = nullptr;
      UINTN n = 0;
      if (EFI_ERROR(w.bs()->ProtocolsPerHandle(handles[i], &guids, &n))) continue;
      for (UINTN k = 0; k < n; ++k) {
        if (GuidToString(*guids[k]) == GuidToString(EFI_LOADED_IMAGE_PROTOCOL_GUID)) continue;
        protocols.push_back(GuidName(*guids[k]));
      }
      w.bs()->FreePool(guids);
    }
    w.bs()->FreePool(handles);
  }
  std::sort(protocols.begin(), protocols.end());
  std::ostringstream out;
  for (const std::string& p : protocols) out << "protocol " << p << '\n';
  for (const Variable& v : w.platform().Variables().All()) {
    out << "variable " << std::string(v.name.begin(), v.name.end()) << ' ' << GuidToString(v.guid) << ' '
        << v.attributes << ' ' << HexText(v.data.data(), v.data.size()) << '\n';
  }
  return out.str();
}

// The entry point of `image` as the call, after `needs` set up what it relies on.
template <typename World = SweepWorld>
SweepCase<World> EntryPointCase(const std::string& image, std::function<void(World&)> needs = {},
                                std::function<std::string(World&)> observe = {}) {
  SweepCase<World> c;
  c.name = "EntryPoint";
  c.setup = [image, needs](World& w) {
    if (needs) needs(w);
    w.loaded = w.images().Load(image);
    ASSERT_NE(w.loaded, nullptr) << image;
  };
  c.call = [](World& w) { return w.images().Start(*w.loaded); };
  c.mustAllocate = false;
  c.observe = [observe](World& w) { return SystemView(w) + (observe ? observe(w) : std::string()); };
  return c;
}

}  // namespace fwp::testing
