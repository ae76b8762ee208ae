#include "platform/machine/vga/VgaAdapter.h"

namespace fwp {
namespace {

// Register values of an 80-column text mode with 16-line cells, as the adapter comes out of
// its option ROM: the cursor on the last two lines but one of a cell, at the top left.
constexpr std::array<uint8_t, crtc::kRegisterCount> kPowerOnCrtc = {
    0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
    0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF,
};

}  // namespace

VgaAdapter::VgaAdapter()
    : PciFunction(kVendorId, kDeviceId, 0x02, kClassCode), crtc_(kPowerOnCrtc), buffer_(kTextBufferSize, 0) {}

void VgaAdapter::Attach(Machine& machine, uint8_t device) {
  machine.Pcie().Add(0, device, 0, this);
  machine.MapIo(kCrtcIndexPort, 2, this, "vga-crtc");
  machine.MapMmio(kTextBufferBase, kTextBufferSize, this, "vga-text");
}

uint32_t VgaAdapter::Columns() const { return crtc_[crtc::kHorizontalDisplayEnd] + 1u; }

uint32_t VgaAdapter::Rows() const {
  uint32_t vde = crtc_[crtc::kVerticalDisplayEnd];
  if (crtc_[crtc::kOverflow] & crtc::kOverflowVde8) vde |= 0x100;
  if (crtc_[crtc::kOverflow] & crtc::kOverflowVde9) vde |= 0x200;
  return (vde + 1) / CellHeight();
}

VgaCell VgaAdapter::Cell(uint32_t column, uint32_t row) const {
  const size_t at = (size_t{StartAddress()} + size_t{row} * Columns() + column) * 2;
  if (column >= Columns() || at + 1 >= buffer_.size()) return {0, 0};
  return {buffer_[at], buffer_[at + 1]};
}

VgaCursor VgaAdapter::Cursor() const {
  return {static_cast<uint16_t>(crtc_[crtc::kCursorLocationHigh] << 8 | crtc_[crtc::kCursorLocationLow]),
          static_cast<uint8_t>(crtc_[crtc::kCursorStart] & crtc::kCursorLineMask),
          static_cast<uint8_t>(crtc_[crtc::kCursorEnd] & crtc::kCursorLineMask),
          (crtc_[crtc::kCursorStart] & crtc::kCursorOff) == 0};
}

// A 16-bit write to the index port writes the index and then the data register, as on the
// real adapter.
uint32_t VgaAdapter::IoRead(uint16_t port, uint32_t width) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = static_cast<uint16_t>(port + i);
    uint8_t byte = 0xFF;
    if (p == kCrtcIndexPort) byte = index_;
    if (p == kCrtcDataPort) byte = Crtc(index_);
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void VgaAdapter::IoWrite(uint16_t port, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint16_t p = static_cast<uint16_t>(port + i);
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (p == kCrtcIndexPort) index_ = byte;
    if (p == kCrtcDataPort && index_ < crtc::kRegisterCount) crtc_[index_] = byte;
  }
}

uint32_t VgaAdapter::MmioRead(uint64_t offset, uint32_t width) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint64_t at = offset + i;
    const uint8_t byte = at < buffer_.size() ? buffer_[at] : 0xFF;
    value |= uint32_t{byte} << (8 * i);
  }
  return value;
}

void VgaAdapter::MmioWrite(uint64_t offset, uint32_t width, uint32_t value) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint64_t at = offset + i;
    if (at < buffer_.size()) buffer_[at] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace fwp
