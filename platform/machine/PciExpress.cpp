/*
 * Models PCI configuration space as byte arrays and routes memory-mapped accesses to the function
 * they address. An access enters through WindowAdapter, the window splits its offset into bus,
 * device, function and register, and the function found merges a write under its masks before
 * calling OnConfigWrite. Registers need a Define call first: a byte it never touched has empty
 * masks and ignores software writes.
 */
#include "platform/machine/PciExpress.h"

#include "platform/machine/Machine.h"

namespace fwp {

PciFunction::PciFunction(uint16_t vendorId, uint16_t deviceId, uint8_t revision, uint32_t classCode) {
  Define(kVendorId, 2, vendorId, 0);
  Define(kDeviceId, 2, deviceId, 0);
  Define(kCommand, 2, 0, 0x0547);
  Define(kRevisionId, 1, revision, 0);
  Define(kClassCode, 3, classCode & 0xFFFFFF, 0);
  Define(kInterruptLine, 1, 0, 0xFF);
}

void PciFunction::Define(uint16_t reg, uint32_t width, uint32_t resetValue, uint32_t writableMask,
                         uint32_t clearOnOneMask) {
  for (uint32_t i = 0; i < width && reg + i < 4096; ++i) {
    // Registers are stored little-endian: class code 0x040300 at 0x09 puts 0x00 at 0x09, 0x03 at
    // 0x0A and 0x04 at 0x0B.
    reset_[reg + i] = static_cast<uint8_t>(resetValue >> (8 * i));
    value_[reg + i] = reset_[reg + i];
    writable_[reg + i] = static_cast<uint8_t>(writableMask >> (8 * i));
    clearOnOne_[reg + i] = static_cast<uint8_t>(clearOnOneMask >> (8 * i));
  }
}

uint32_t PciFunction::Peek(uint16_t reg, uint32_t width) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width && reg + i < 4096; ++i) v |= uint32_t{value_[reg + i]} << (8 * i);
  return v;
}

void PciFunction::Poke(uint16_t reg, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width && reg + i < 4096; ++i) value_[reg + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Restores the values alone; the masks stay and OnConfigWrite is not called.
void PciFunction::Reset() { value_ = reset_; }

uint32_t PciFunction::ReadConfig(uint16_t reg, uint32_t width) { return Peek(reg, width); }

void PciFunction::WriteConfig(uint16_t reg, uint32_t width, uint32_t value) {
  uint32_t before = Peek(reg, width);
  for (uint32_t i = 0; i < width && reg + i < 4096; ++i) {
    uint8_t in = static_cast<uint8_t>(value >> (8 * i));
    uint8_t& cell = value_[reg + i];
    cell = static_cast<uint8_t>((cell & ~writable_[reg + i]) | (in & writable_[reg + i]));
    // Clearing follows the merge. With cell 0x81, writable 0x01 and clear mask 0x80, writing 0x81
    // merges to 0x81 and then leaves 0x01.
    cell = static_cast<uint8_t>(cell & ~(in & clearOnOne_[reg + i]));
  }
  OnConfigWrite(reg, width, before, Peek(reg, width));
}

namespace {
class WindowAdapter : public MmioDevice {
 public:
  explicit WindowAdapter(PciExpressWindow& w) : window_(w) {}
  uint32_t MmioRead(uint64_t offset, uint32_t width) override { return window_.Read(offset, width); }
  void MmioWrite(uint64_t offset, uint32_t width, uint32_t value) override { window_.Write(offset, width, value); }

 private:
  PciExpressWindow& window_;
};

uint32_t Key(uint8_t bus, uint8_t device, uint8_t function) {
  // Device must be below 32 and function below 8, or the fields overlap. Bus 1, device 2, function
  // 3 gives 0x113.
  return (uint32_t{bus} << 8) | (uint32_t{device} << 3) | function;
}
}  // namespace

PciExpressWindow::PciExpressWindow() : adapter_(std::make_unique<WindowAdapter>(*this)) {}
// Defined here because the header only forward declares MmioDevice, and unique_ptr needs the
// complete type to delete the adapter.
PciExpressWindow::~PciExpressWindow() = default;

void PciExpressWindow::Add(uint8_t bus, uint8_t device, uint8_t function, PciFunction* f) {
  functions_[Key(bus, device, function)] = f;
}

PciFunction* PciExpressWindow::Find(uint8_t bus, uint8_t device, uint8_t function) const {
  auto it = functions_.find(Key(bus, device, function));
  return it == functions_.end() ? nullptr : it->second;
}

void PciExpressWindow::Remove(uint8_t bus, uint8_t device, uint8_t function) {
  // Drops the route only; a function created by Own lives on in owned_ until the window is
  // destroyed.
  functions_.erase(Key(bus, device, function));
}

uint32_t PciExpressWindow::Read(uint64_t offset, uint32_t width) {
  // Offset 0x1FA044 splits into bus 1, device 31, function 2 and register 0x044.
  PciFunction* f = Find(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 31, (offset >> 12) & 7);
  if (f == nullptr) return 0xFFFFFFFFu;
  return f->ReadConfig(offset & 0xFFF, width);
}

void PciExpressWindow::Write(uint64_t offset, uint32_t width, uint32_t value) {
  PciFunction* f = Find(static_cast<uint8_t>(offset >> 20), (offset >> 15) & 31, (offset >> 12) & 7);
  if (f != nullptr) f->WriteConfig(offset & 0xFFF, width, value);
}

}  // namespace fwp
