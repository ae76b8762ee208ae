// A VGA-compatible display adapter: a PCI display function (class 0x0300) that decodes the
// legacy text buffer at 0xB8000 and the CRT controller's index/data ports at 0x3D4/0x3D5. The
// text geometry follows the CRTC registers as software programs them: columns from the
// horizontal display end, rows from the vertical display end over the cell height (maximum scan
// line), so 16-line cells give 80x25 and 8-line cells 80x50. The hardware cursor is the cursor
// location, start and end registers. Host-side readers give tests and the simulator the screen
// as the adapter would show it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/machine/Machine.h"
#include "platform/machine/PciExpress.h"

namespace fwp {

// The CRT controller register indexes the adapter models (in index order).
namespace crtc {
inline constexpr uint8_t kHorizontalDisplayEnd = 0x01;
inline constexpr uint8_t kOverflow = 0x07;
inline constexpr uint8_t kMaximumScanLine = 0x09;
inline constexpr uint8_t kCursorStart = 0x0A;
inline constexpr uint8_t kCursorEnd = 0x0B;
inline constexpr uint8_t kStartAddressHigh = 0x0C;
inline constexpr uint8_t kStartAddressLow = 0x0D;
inline constexpr uint8_t kCursorLocationHigh = 0x0E;
inline constexpr uint8_t kCursorLocationLow = 0x0F;
inline constexpr uint8_t kVerticalDisplayEnd = 0x12;
inline constexpr uint8_t kOffset = 0x13;
inline constexpr uint8_t kRegisterCount = 0x19;

inline constexpr uint8_t kOverflowVde8 = 0x02;     // vertical display end bit 8
inline constexpr uint8_t kOverflowVde9 = 0x40;     // vertical display end bit 9
inline constexpr uint8_t kScanLineMask = 0x1F;     // maximum scan line: cell height - 1
inline constexpr uint8_t kCursorOff = 0x20;        // cursor start: cursor not shown
inline constexpr uint8_t kCursorLineMask = 0x1F;   // cursor start/end scan line
}  // namespace crtc

struct VgaCell {
  uint8_t character;  // code page 437
  uint8_t attribute;  // foreground bits 0-3, background bits 4-6, bit 7 blink
  bool operator==(const VgaCell&) const = default;
};

struct VgaCursor {
  uint16_t location;  // cell index from the start of the buffer
  uint8_t start;      // first scan line
  uint8_t end;        // last scan line
  bool enabled;       // the cursor-off bit is clear
};

class VgaAdapter : public PciFunction, public IoDevice, public MmioDevice {
 public:
  static constexpr uint64_t kTextBufferBase = 0xB8000;
  static constexpr uint64_t kTextBufferSize = 0x8000;
  static constexpr uint16_t kCrtcIndexPort = 0x3D4;
  static constexpr uint16_t kCrtcDataPort = 0x3D5;
  static constexpr uint32_t kClassCode = 0x030000;  // display controller, VGA compatible
  static constexpr uint16_t kVendorId = 0x1234;
  static constexpr uint16_t kDeviceId = 0x1111;

  VgaAdapter();

  // Places the adapter at bus 0 `device`.0 of the window and maps its legacy ranges.
  void Attach(Machine& machine, uint8_t device);

  // The screen as the adapter shows it.
  uint32_t Columns() const;
  uint32_t Rows() const;
  uint32_t CellHeight() const { return (crtc_[crtc::kMaximumScanLine] & crtc::kScanLineMask) + 1u; }
  uint16_t StartAddress() const { return static_cast<uint16_t>(crtc_[crtc::kStartAddressHigh] << 8 | crtc_[crtc::kStartAddressLow]); }
  VgaCell Cell(uint32_t column, uint32_t row) const;
  VgaCursor Cursor() const;
  uint8_t Crtc(uint8_t index) const { return index < crtc::kRegisterCount ? crtc_[index] : 0xFF; }
  uint8_t CrtcIndex() const { return index_; }
  // The buffer's bytes, for tests and set-up.
  std::vector<uint8_t>& Buffer() { return buffer_; }
  const std::vector<uint8_t>& Buffer() const { return buffer_; }

  // IoDevice: 0x3D4 the index register, 0x3D5 the selected register. Both read back.
  uint32_t IoRead(uint16_t port, uint32_t width) override;
  void IoWrite(uint16_t port, uint32_t width, uint32_t value) override;
  // MmioDevice: the text buffer, little-endian.
  uint32_t MmioRead(uint64_t offset, uint32_t width) override;
  void MmioWrite(uint64_t offset, uint32_t width, uint32_t value) override;

 private:
  std::array<uint8_t, crtc::kRegisterCount> crtc_{};
  uint8_t index_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace fwp
