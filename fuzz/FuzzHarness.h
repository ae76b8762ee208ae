// What every fuzz target shares: one hosted platform per process (built on first use), and driver
// images that start afresh for each input without a fresh platform. A FreshImage keeps its module
// loaded; before each input its writable data goes back to the bytes it had when it was loaded and
// its entry point runs again; after the input everything it installed and allocated is taken away
// and the platform's allocation accounting must be back where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/providers/PlatformProviders.h"

namespace fwfuzz {

// The process's platform, its providers and dispatcher. Images started through Started() stay
// for the whole process (producers the image under test needs).
class Host {
 public:
  static Host& Get();
  fwp::Platform& platform() { return platform_; }
  fwp::Dispatcher& images() { return images_; }
  fwp::PlatformProviders& providers() { return providers_; }
  EFI_BOOT_SERVICES* bs() { return platform_.BootServices(); }
  // Starts a producer once per process; aborts when it does not start.
  void Started(const std::string& name);

  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs()->LocateProtocol(&guid, nullptr, &interface))) return nullptr;
    return static_cast<T*>(interface);
  }

 private:
  Host();
  fwp::Platform platform_;
  fwp::PlatformProviders& providers_;
  fwp::Dispatcher images_;
};

// Aborts the process (a finding) with a message: libFuzzer keeps the input that got here.
[[noreturn]] void Finding(const std::string& what);

// Pool blocks and pages outstanding that `owner` allocated.
size_t Owned(const std::string& owner);

class FreshImage {
 public:
  explicit FreshImage(std::string name);
  FreshImage(const FreshImage&) = delete;
  FreshImage& operator=(const FreshImage&) = delete;

  // Puts the image's data back as loaded and runs its entry point (as the running image);
  // returns the entry's status. The caller ends every Begin with End.
  EFI_STATUS Begin();
  // Takes away every protocol the image installed, its configuration-table entries and its
  // memory; a finding when a pool guard was overrun, a free was bad or memory allocated since
  // Begin (by anyone but `keeper`, an image started for the whole process whose own growth the
  // target checks) is still outstanding.
  void End(const std::string& keeper = "");
  // Pool blocks and pages the image owns now.
  size_t OwnedBlocks() const;
  // While a call into the image runs, what it allocates is its own.
  struct Running {
    explicit Running(const std::string& name);
    ~Running();
  };
  Running AsRunning() const { return Running(name_); }
  const std::string& name() const { return name_; }
  EFI_HANDLE handle() const { return record_->handle; }

 private:
  std::string name_;
  fwp::ImageRecord* record_ = nullptr;
  std::vector<std::pair<uint8_t*, std::vector<uint8_t>>> data_;  // writable ranges, as loaded
  uint64_t baseSerial_ = 0;  // the newest allocation outstanding at Begin
  size_t baseLog_ = 0;
};

// Reads an input from the front: fixed-size values, then what is left.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  bool empty() const { return p_ == end_; }
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  // Up to n bytes (fewer when the input ends).
  std::vector<uint8_t> take(size_t n) {
    n = n < left() ? n : left();
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    return out;
  }
  std::vector<uint8_t> rest() { return take(left()); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace fwfuzz
