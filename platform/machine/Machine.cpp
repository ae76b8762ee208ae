/*
 * Routes port and memory accesses to mapped devices, low memory or host RAM, and logs them. Driver
 * code enters through the C functions at the end, which forward to the machine in `current`; the
 * read and write methods there pick a target, cut the value to the access width and pass it to
 * Record. Both mapping lists are searched from the front, where new mappings go, so the newest
 * match wins.
 */
#include "platform/machine/Machine.h"

#include <algorithm>
#include <cstring>

namespace fwp {
namespace {
Machine* current = nullptr;
}

// The configuration window is mapped first, so a later mapping that overlaps it takes precedence.
Machine::Machine() : low_(kLowMemorySize, 0), pcie_(std::make_unique<PciExpressWindow>()) {
  previous_ = current;
  current = this;
  MapMmio(PciExpressWindow::kBase, PciExpressWindow::kSize, pcie_->AsMmio(), "pcie-config");
}

Machine::~Machine() {
  // Machines nest: each remembers the one it replaced and hands back to it. They are to be
  // destroyed newest first.
  if (current == this) current = previous_;
}

Machine* Machine::Current() { return current; }

void Machine::MapIo(uint16_t first, uint32_t count, IoDevice* device, std::string name) {
  io_.insert(io_.begin(), {first, count, device, std::move(name)});
}

void Machine::UnmapIo(IoDevice* device) {
  // Drops every range of this device, so an older mapping it shadowed answers again. The mapping
  // does not own the device and must be removed before the device is destroyed.
  std::erase_if(io_, [device](const IoMapping& m) { return m.device == device; });
}

void Machine::MapMmio(uint64_t base, uint64_t size, MmioDevice* device, std::string name) {
  // Newest first: a later mapping (a device BAR) shadows an earlier one.
  mmio_.insert(mmio_.begin(), {base, size, device, std::move(name)});
}

void Machine::UnmapMmio(MmioDevice* device) {
  std::erase_if(mmio_, [device](const MmioMapping& m) { return m.device == device; });
}

bool Machine::IsMmioMapped(uint64_t address) const {
  // The offset is compared instead of base + size, which can wrap: a window of 0x1000 at
  // 0xFFFFFFFFFFFFF000 would have an end of 0.
  return std::any_of(mmio_.begin(), mmio_.end(),
                     [address](const MmioMapping& m) { return address >= m.base && address - m.base < m.size; });
}

void Machine::MapRam(uint64_t base, uint64_t size) { ram_.emplace_back(base, size); }

bool Machine::IsRam(uint64_t address, uint32_t width) const {
  return std::any_of(ram_.begin(), ram_.end(), [&](const std::pair<uint64_t, uint64_t>& r) {
    // The whole access must fit. In a range of 0x1000 bytes, offset 0xFFE leaves 2 bytes, so width
    // 2 is RAM and width 4 is not.
    return address >= r.first && address - r.first < r.second && r.second - (address - r.first) >= width;
  });
}

Machine::IoMapping* Machine::FindIo(uint16_t port) {
  for (IoMapping& m : io_) {
    // Worked out in 32 bits, so a count of 0x10000 can cover the whole port space.
    if (port >= m.first && uint32_t{port} - m.first < m.count) return &m;
  }
  return nullptr;
}

Machine::MmioMapping* Machine::FindMmio(uint64_t address) {
  for (MmioMapping& m : mmio_) {
    // Only the first byte of an access selects the device; the width is left to the device.
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

void Machine::Record(Space space, Dir dir, uint64_t address, uint32_t width, uint32_t value, bool unclaimed) {
  if (tracing_) {
    if (trace_.size() < kTraceLimit) {
      trace_.push_back({space, dir, address, width, value, unclaimed});
    } else {
      ++dropped_;
    }
  }
  // Kept apart from the trace so that stray memory accesses are noted with tracing off. Ports
  // never get here, because IoRead and IoWrite do not set the flag.
  if (unclaimed && space == Space::Memory) {
    if (unclaimed_.size() < kTraceLimit) {
      unclaimed_.push_back({space, dir, address, width, value, unclaimed});
    } else {
      ++dropped_;
    }
  }
}

// Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit
// value by 32 is undefined.
static uint32_t AllOnes(uint32_t width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

uint32_t Machine::IoRead(uint16_t port, uint32_t width) {
  IoMapping* m = FindIo(port);
  // Masking drops bits a device returns beyond the width: 0x1234 read as one byte becomes 0x34.
  uint32_t value = m != nullptr ? m->device->IoRead(port, width) & AllOnes(width) : AllOnes(width);
  Record(Space::Io, Dir::Read, port, width, value);
  return value;
}

void Machine::IoWrite(uint16_t port, uint32_t width, uint32_t value) {
  value &= AllOnes(width);
  // Recorded before the device acts, so accesses the device makes in response follow their cause
  // in the trace.
  Record(Space::Io, Dir::Write, port, width, value);
  if (IoMapping* m = FindIo(port)) m->device->IoWrite(port, width, value);
}

uint32_t Machine::MemRead(uint64_t address, uint32_t width) {
  // Starts at zero because the copies below fill only `width` bytes.
  uint32_t value = 0;
  bool unclaimed = false;
  if (MmioMapping* m = FindMmio(address)) {
    value = m->device->MmioRead(address - m->base, width) & AllOnes(width);
  } else if (address + width <= kLowMemorySize) {
    std::memcpy(&value, low_.data() + address, width);
  } else if (IsRam(address, width)) {
    // The address is used as a host pointer, so IsRam has to accept the full width first.
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), width);
  } else {
    value = AllOnes(width);
    unclaimed = true;
  }
  Record(Space::Memory, Dir::Read, address, width, value, unclaimed);
  return value;
}

void Machine::MemWrite(uint64_t address, uint32_t width, uint32_t value) {
  value &= AllOnes(width);
  if (MmioMapping* m = FindMmio(address)) {
    Record(Space::Memory, Dir::Write, address, width, value);
    m->device->MmioWrite(address - m->base, width, value);
  } else if (address + width <= kLowMemorySize) {
    Record(Space::Memory, Dir::Write, address, width, value);
    std::memcpy(low_.data() + address, &value, width);
  } else if (IsRam(address, width)) {
    Record(Space::Memory, Dir::Write, address, width, value);
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &value, width);
  } else {
    Record(Space::Memory, Dir::Write, address, width, value, true);
  }
}

// Copying bytes allows odd addresses. The caller keeps address at or below 0xFFFFE, since no range
// is checked here.
uint16_t Machine::LowRead16(uint32_t address) const {
  uint16_t v;
  std::memcpy(&v, low_.data() + address, 2);
  return v;
}

void Machine::LowWrite16(uint32_t address, uint16_t value) { std::memcpy(low_.data() + address, &value, 2); }

std::vector<Access> Machine::TraceOf(Space space, uint64_t first, uint64_t last) const {
  std::vector<Access> out;
  for (const Access& a : trace_) {
    // Both bounds are inclusive and only the start address counts: a 2-byte access at 0x6F is left
    // out of a query for 0x70 to 0x71.
    if (a.space == space && a.address >= first && a.address <= last) out.push_back(a);
  }
  return out;
}

std::vector<Access> Machine::Writes(Space space, uint64_t first, uint64_t last) const {
  std::vector<Access> out;
  for (const Access& a : TraceOf(space, first, last)) {
    if (a.dir == Dir::Write) out.push_back(a);
  }
  return out;
}

}  // namespace fwp

// The entry points of the host hardware-access layer linked into every driver image.
extern "C" {
// C linkage and default visibility let separately loaded images find these functions by plain
// name. A Machine must exist, as Current() is null without one.
__attribute__((visibility("default"))) uint32_t FwMachineIoRead(uint16_t port, uint32_t width) {
  return fwp::Machine::Current()->IoRead(port, width);
}
__attribute__((visibility("default"))) void FwMachineIoWrite(uint16_t port, uint32_t width, uint32_t value) {
  fwp::Machine::Current()->IoWrite(port, width, value);
}
__attribute__((visibility("default"))) uint32_t FwMachineMemRead(uint32_t address, uint32_t width) {
  return fwp::Machine::Current()->MemRead(address, width);
}
__attribute__((visibility("default"))) void FwMachineMemWrite(uint32_t address, uint32_t width, uint32_t value) {
  fwp::Machine::Current()->MemWrite(address, width, value);
}
}
