// The hardware of the hosted platform: the I/O port space, a physical address router and the
// devices behind them, with a trace of every access that tests can read.
//
// Routing of a physical address: a mapped device window first; otherwise the first megabyte is
// the machine's own low memory (the BIOS data area, the EBDA, the legacy regions); then the RAM
// ranges the platform mapped (host memory, identity-mapped: pool and pages of the core). An
// address nothing claims behaves as on a PC's bus: reads return all ones, writes are dropped,
// and the access is recorded as unclaimed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/PciExpress.h"

namespace fwp {

enum class Space { Io, Memory };
enum class Dir { Read, Write };

struct Access {
  Space space;
  Dir dir;
  uint64_t address;
  uint32_t width;  // bytes: 1, 2 or 4
  uint32_t value;
  bool unclaimed = false;  // a memory access no device, low memory or RAM decoded
  bool operator==(const Access&) const = default;
};

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t IoRead(uint16_t port, uint32_t width) = 0;
  virtual void IoWrite(uint16_t port, uint32_t width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // `offset` is relative to the base the device was mapped at.
  virtual uint32_t MmioRead(uint64_t offset, uint32_t width) = 0;
  virtual void MmioWrite(uint64_t offset, uint32_t width, uint32_t value) = 0;
};

class Machine {
 public:
  static constexpr uint64_t kLowMemorySize = 0x100000;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine of this process (the one most recently created and still alive).
  static Machine* Current();

  // Devices the machine owns for its lifetime.
  template <typename T, typename... Args>
  T& Own(Args&&... args) {
    auto device = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *device;
    owned_.push_back(std::move(device));
    return ref;
  }

  // Maps a device over ports [first, first + count) or addresses [base, base + size).
  void MapIo(uint16_t first, uint32_t count, IoDevice* device, std::string name = {});
  void UnmapIo(IoDevice* device);
  void MapMmio(uint64_t base, uint64_t size, MmioDevice* device, std::string name = {});
  void UnmapMmio(MmioDevice* device);
  bool IsMmioMapped(uint64_t address) const;
  // Host memory at [base, base + size), identity-mapped: the RAM the platform gives out.
  void MapRam(uint64_t base, uint64_t size);
  bool IsRam(uint64_t address, uint32_t width) const;

  // One access each, traced. Unclaimed ports and addresses read as all ones; writes to them are
  // dropped.
  uint32_t IoRead(uint16_t port, uint32_t width);
  void IoWrite(uint16_t port, uint32_t width, uint32_t value);
  uint32_t MemRead(uint64_t address, uint32_t width);
  void MemWrite(uint64_t address, uint32_t width, uint32_t value);

  // The first megabyte, for platform set-up and tests (not traced).
  uint8_t* LowMemory() { return low_.data(); }
  uint16_t LowRead16(uint32_t address) const;
  void LowWrite16(uint32_t address, uint16_t value);

  PciExpressWindow& Pcie() { return *pcie_; }

  // The access trace. Tests clear it, run a driver and compare what was done. It holds at most
  // kTraceLimit accesses (and the unclaimed list as many), so that a machine that runs for long,
  // a fuzzer's, does not grow without bound; later accesses are counted in TraceDropped().
  static constexpr size_t kTraceLimit = size_t{1} << 22;
  const std::vector<Access>& Trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  uint64_t TraceDropped() const { return dropped_; }
  void SetTracing(bool on) { tracing_ = on; }
  std::vector<Access> TraceOf(Space space, uint64_t first, uint64_t last) const;
  std::vector<Access> Writes(Space space, uint64_t first, uint64_t last) const;
  // Every memory access no device, low memory or RAM claimed, in order (kept when tracing is
  // off too; ClearTrace does not clear it).
  const std::vector<Access>& UnclaimedMemory() const { return unclaimed_; }

 private:
  struct IoMapping {
    uint16_t first;
    uint32_t count;
    IoDevice* device;
    std::string name;
  };
  struct MmioMapping {
    uint64_t base;
    uint64_t size;
    MmioDevice* device;
    std::string name;
  };
  IoMapping* FindIo(uint16_t port);
  MmioMapping* FindMmio(uint64_t address);
  void Record(Space space, Dir dir, uint64_t address, uint32_t width, uint32_t value, bool unclaimed = false);

  std::vector<std::shared_ptr<void>> owned_;
  std::vector<IoMapping> io_;
  std::vector<MmioMapping> mmio_;
  std::vector<uint8_t> low_;
  std::unique_ptr<PciExpressWindow> pcie_;
  std::vector<std::pair<uint64_t, uint64_t>> ram_;  // base, size
  std::vector<Access> trace_;
  std::vector<Access> unclaimed_;
  uint64_t dropped_ = 0;
  bool tracing_ = true;
  Machine* previous_ = nullptr;
};

}  // namespace fwp
