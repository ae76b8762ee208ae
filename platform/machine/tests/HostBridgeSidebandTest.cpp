// The host bridge's sideband message registers: a control word at 0xD0 runs a read or a write of
// the register file named by port and register, the data travelling through 0xD4.
#include <gtest/gtest.h>

#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/HostBridge.h"

namespace {

// Both addresses lie in the configuration space of bus 0, device 0, function 0, which starts at
// 0xE0000000.
constexpr uint64_t kControl = 0xE00000D0;
constexpr uint64_t kData = 0xE00000D4;

// Control(0xD0, 4, 0x72) gives 0xD0047200. The fields are not masked, so an argument above 0xFF
// would spill into the field above it.
constexpr uint32_t Control(uint32_t opcode, uint32_t port, uint32_t reg) { return opcode << 24 | port << 16 | reg << 8; }

class HostBridgeSidebandTest : public ::testing::Test {
 protected:
  HostBridgeSidebandTest() : host(machine.Pcie().Own<fwp::HostBridge>(0, 0, 0)) {}
  // Must stay declared before host: members are initialised in declaration order, and host is
  // bound to an object obtained from machine.
  fwp::Machine machine;
  fwp::HostBridge& host;
};

TEST_F(HostBridgeSidebandTest, ReadPlacesTheRegisterInTheDataRegister) {
  host.SetSideband(4, 0x72, 0x12345678);
  machine.MemWrite(kControl, 4, Control(0xD0, 4, 0x72));
  EXPECT_EQ(machine.MemRead(kData, 4), 0x12345678u);
  // The log entry of a read carries the value that was fetched.
  EXPECT_EQ(host.Operations(), (std::vector<fwp::SidebandOperation>{{0xD0, 4, 0x72, 0x12345678}}));
}

TEST_F(HostBridgeSidebandTest, WriteStoresTheDataRegister) {
  // The data goes in first, because the control write runs the operation at once with whatever
  // 0xD4 holds.
  machine.MemWrite(kData, 4, 0xCAFEF00D);
  machine.MemWrite(kControl, 4, Control(0xE0, 4, 0x72));
  EXPECT_EQ(host.Sideband(4, 0x72), 0xCAFEF00Du);
  EXPECT_EQ(host.Operations(), (std::vector<fwp::SidebandOperation>{{0xE0, 4, 0x72, 0xCAFEF00D}}));
}

TEST_F(HostBridgeSidebandTest, RegistersAreAddressedByPortAndRegister) {
  struct Target {
    uint8_t port, reg;
    uint32_t value;
  };
  // Neighbouring targets share a port or a register number. All are written before any is read
  // back, so a model that ignored the port would return 2 instead of 1 for 4/0x72.
  const std::vector<Target> targets = {{4, 0x72, 1}, {5, 0x72, 2}, {4, 0x73, 3}, {0, 0, 4}};
  for (const auto& t : targets) {
    machine.MemWrite(kData, 4, t.value);
    machine.MemWrite(kControl, 4, Control(0xE0, t.port, t.reg));
  }
  for (const auto& t : targets) {
    machine.MemWrite(kControl, 4, Control(0xD0, t.port, t.reg));
    EXPECT_EQ(machine.MemRead(kData, 4), t.value) << int{t.port} << "/" << int{t.reg};
  }
  EXPECT_EQ(host.Sideband(7, 0x10), 0u) << "never written";
}

TEST_F(HostBridgeSidebandTest, UnknownOpcodeIsLoggedAndChangesNothing) {
  host.SetSideband(4, 0x72, 9);
  machine.MemWrite(kData, 4, 0x55);
  machine.MemWrite(kControl, 4, Control(0x10, 4, 0x72));
  EXPECT_EQ(host.Sideband(4, 0x72), 9u);
  // Still 0x55 rather than 9, so the opcode did not act as a read; the check above rules out a
  // write.
  EXPECT_EQ(machine.MemRead(kData, 4), 0x55u);
  ASSERT_EQ(host.Operations().size(), 1u);
  EXPECT_EQ(host.Operations()[0].opcode, 0x10);
}

TEST_F(HostBridgeSidebandTest, OnlyAWholeControlWordStartsAnOperation) {
  // The first write puts a write opcode in the top byte and the second fills the low half, yet
  // neither is four bytes wide, so nothing runs.
  machine.MemWrite(kControl + 3, 1, 0xE0);
  machine.MemWrite(kControl, 2, 0x7200);
  EXPECT_TRUE(host.Operations().empty());
}

}  // namespace
