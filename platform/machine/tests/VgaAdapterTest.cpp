// The VGA adapter model through the machine, as software reaches it: the CRTC index and data
// ports (written registers read back), the geometry and cursor that follow the registers, the
// text buffer's little-endian cells, and the PCI display function.
#include "platform/machine/vga/VgaAdapter.h"
#include "platform/testing/FwTest.h"

namespace {

using fwp::VgaAdapter;
using fwp::VgaCell;

class VgaAdapterTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    adapter_ = &machine().Own<VgaAdapter>();
    adapter_->Attach(machine(), 2);
  }
  void WriteCrtc(uint8_t index, uint8_t value) {
    machine().IoWrite(0x3D4, 1, index);
    machine().IoWrite(0x3D5, 1, value);
  }
  uint8_t ReadCrtc(uint8_t index) {
    machine().IoWrite(0x3D4, 1, index);
    return static_cast<uint8_t>(machine().IoRead(0x3D5, 1));
  }
  VgaAdapter* adapter_ = nullptr;
};

TEST_F(VgaAdapterTest, IsAVgaCompatibleDisplayFunctionInTheWindow) {
  const uint64_t config = fwp::PciExpressWindow::Address(0, 2, 0, 0);
  EXPECT_EQ(machine().MemRead(config, 4), 0x11111234u);
  EXPECT_EQ(machine().MemRead(config + 8, 4) >> 8, 0x030000u);
}

TEST_F(VgaAdapterTest, ComesUpIn80x25WithTheCursorHome) {
  EXPECT_EQ(adapter_->Columns(), 80u);
  EXPECT_EQ(adapter_->Rows(), 25u);
  EXPECT_EQ(adapter_->CellHeight(), 16u);
  const fwp::VgaCursor cursor = adapter_->Cursor();
  EXPECT_EQ(cursor.location, 0);
  EXPECT_TRUE(cursor.enabled);
  EXPECT_EQ(cursor.start, 0x0D);
  EXPECT_EQ(cursor.end, 0x0E);
}

TEST_F(VgaAdapterTest, CrtcRegistersReadBackThroughTheIndexAndDataPorts) {
  for (uint8_t index : {0x0A, 0x0B, 0x0E, 0x0F, 0x09, 0x13}) {
    WriteCrtc(index, static_cast<uint8_t>(0x40 + index));
    EXPECT_EQ(machine().IoRead(0x3D4, 1), index);
  }
  for (uint8_t index : {0x0A, 0x0B, 0x0E, 0x0F, 0x09, 0x13}) EXPECT_EQ(ReadCrtc(index), 0x40 + index) << int(index);
  // Past the last register: reads all ones, writes are dropped.
  WriteCrtc(0x30, 0x12);
  EXPECT_EQ(ReadCrtc(0x30), 0xFF);
  // A 16-bit write to the index port sets the index and then the register, as on the adapter.
  machine().IoWrite(0x3D4, 2, 0x230F);
  EXPECT_EQ(adapter_->Crtc(0x0F), 0x23);
  EXPECT_EQ(machine().IoRead(0x3D4, 2), 0x230Fu);
}

TEST_F(VgaAdapterTest, GeometryAndCursorFollowTheRegisters) {
  struct Case {
    uint8_t maxScanLine;
    uint32_t rows;
  };
  for (const Case c : {Case{0x4F, 25}, Case{0x47, 50}, Case{0x40, 400}}) {
    WriteCrtc(0x09, c.maxScanLine);
    EXPECT_EQ(adapter_->Rows(), c.rows) << std::hex << int(c.maxScanLine);
    EXPECT_EQ(adapter_->Columns(), 80u);
  }
  WriteCrtc(0x0E, 0x0F);
  WriteCrtc(0x0F, 0x9F);
  WriteCrtc(0x0A, 0x26);
  WriteCrtc(0x0B, 0x07);
  const fwp::VgaCursor cursor = adapter_->Cursor();
  EXPECT_EQ(cursor.location, 3999);
  EXPECT_FALSE(cursor.enabled);
  EXPECT_EQ(cursor.start, 6);
  EXPECT_EQ(cursor.end, 7);
}

TEST_F(VgaAdapterTest, TextBufferCellsAreLittleEndianCharacterThenAttribute) {
  machine().MemWrite(0xB8000, 2, 0x1F41);
  machine().MemWrite(0xB8002, 4, 0x4E424E43);
  EXPECT_EQ(adapter_->Cell(0, 0), (VgaCell{0x41, 0x1F}));
  EXPECT_EQ(adapter_->Cell(1, 0), (VgaCell{0x43, 0x4E}));
  EXPECT_EQ(adapter_->Cell(2, 0), (VgaCell{0x42, 0x4E}));
  machine().MemWrite(0xB8000 + 2 * (80 * 24 + 79), 2, 0x075A);
  EXPECT_EQ(adapter_->Cell(79, 24), (VgaCell{0x5A, 0x07}));
  EXPECT_EQ(machine().MemRead(0xB8002, 2), 0x4E43u);
  EXPECT_EQ(machine().MemRead(0xBFFFE, 2), 0u) << "the last word of the 32 KB window";
  // The display start address moves the screen's first cell.
  WriteCrtc(0x0D, 1);
  EXPECT_EQ(adapter_->Cell(0, 0), (VgaCell{0x43, 0x4E}));
}

}  // namespace
