// The PCI Express configuration window (enhanced configuration access) at 0xE0000000 and the
// configuration space model of one PCI function.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace fwp {

class MmioDevice;

// One function's 4 KB configuration space. Each byte has a reset value, a mask of writable bits
// and a mask of write-1-to-clear bits. Device models derive from it for side effects.
class PciFunction {
 public:
  PciFunction(uint16_t vendorId, uint16_t deviceId, uint8_t revision, uint32_t classCode);
  virtual ~PciFunction() = default;

  virtual uint32_t ReadConfig(uint16_t reg, uint32_t width);
  virtual void WriteConfig(uint16_t reg, uint32_t width, uint32_t value);

  // Set-up: the value after reset, which bits software may change, which clear on writing 1.
  void Define(uint16_t reg, uint32_t width, uint32_t resetValue, uint32_t writableMask, uint32_t clearOnOneMask = 0);
  // Direct access, bypassing the masks (for models and tests).
  uint32_t Peek(uint16_t reg, uint32_t width) const;
  void Poke(uint16_t reg, uint32_t width, uint32_t value);
  void Reset();

  // Standard header registers.
  static constexpr uint16_t kVendorId = 0x00;
  static constexpr uint16_t kDeviceId = 0x02;
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kStatus = 0x06;
  static constexpr uint16_t kRevisionId = 0x08;
  static constexpr uint16_t kClassCode = 0x09;
  static constexpr uint16_t kHeaderType = 0x0E;
  static constexpr uint16_t kBar0 = 0x10;
  static constexpr uint16_t kBar1 = 0x14;
  static constexpr uint16_t kInterruptLine = 0x3C;
  static constexpr uint16_t kInterruptPin = 0x3D;
  static constexpr uint16_t kCommandIoSpace = 0x0001;
  static constexpr uint16_t kCommandMemorySpace = 0x0002;
  static constexpr uint16_t kCommandBusMaster = 0x0004;

 protected:
  // Called after a write has been applied, with the register's values before and after.
  virtual void OnConfigWrite(uint16_t reg, uint32_t width, uint32_t before, uint32_t after) {}

 private:
  std::array<uint8_t, 4096> value_{};
  std::array<uint8_t, 4096> reset_{};
  std::array<uint8_t, 4096> writable_{};
  std::array<uint8_t, 4096> clearOnOne_{};
};

// Routes configuration accesses by bus/device/function; absent functions read all ones.
class PciExpressWindow {
 public:
  static constexpr uint64_t kBase = 0xE0000000ull;
  static constexpr uint64_t kSize = 0x10000000ull;  // 256 buses

  PciExpressWindow();
  ~PciExpressWindow();

  // The window does not own functions added by pointer; Own takes ownership.
  void Add(uint8_t bus, uint8_t device, uint8_t function, PciFunction* f);
  template <typename T, typename... Args>
  T& Own(uint8_t bus, uint8_t device, uint8_t function, Args&&... args) {
    auto f = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *f;
    Add(bus, device, function, f.get());
    owned_.push_back(std::move(f));
    return ref;
  }
  PciFunction* Find(uint8_t bus, uint8_t device, uint8_t function) const;
  void Remove(uint8_t bus, uint8_t device, uint8_t function);

  uint32_t Read(uint64_t offset, uint32_t width);
  void Write(uint64_t offset, uint32_t width, uint32_t value);
  MmioDevice* AsMmio() { return adapter_.get(); }

  static constexpr uint64_t Address(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
    return kBase + (uint64_t{bus} << 20) + (uint64_t{device} << 15) + (uint64_t{function} << 12) + reg;
  }

 private:
  std::map<uint32_t, PciFunction*> functions_;  // key: bus << 8 | device << 3 | function
  std::vector<std::unique_ptr<PciFunction>> owned_;
  std::unique_ptr<MmioDevice> adapter_;
};

}  // namespace fwp
