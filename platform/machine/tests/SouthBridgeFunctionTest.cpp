// Configuration spaces of the south-bridge functions and the LPC bridge: reset values, writable
// bits, the configurable revision ID, and register 0xF0 of 31.0.
#include <gtest/gtest.h>

#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/SouthBridge.h"

namespace {

using fwp::PciExpressWindow;

// Supplies a machine and a default configuration but no bridge. Each test creates its own, after
// any change to config, because the bridge is given the configuration when it is constructed.
class SouthBridgeFunctionTest : public ::testing::Test {
 protected:
  // Goes through the memory-mapped configuration window on bus 0, so the checks cover the address
  // decoding as well as the register.
  uint32_t Read(uint8_t dev, uint8_t fn, uint16_t reg, uint32_t width = 4) {
    return machine.MemRead(PciExpressWindow::Address(0, dev, fn, reg), width);
  }
  void WriteConfig(uint8_t dev, uint8_t fn, uint16_t reg, uint32_t value, uint32_t width = 4) {
    machine.MemWrite(PciExpressWindow::Address(0, dev, fn, reg), width, value);
  }

  fwp::Machine machine;
  fwp::SouthBridgeConfig config;
};

// One register of one function: its value on a new bridge, the value then written, and what must
// be read back.
struct RegisterCase {
  const char* name;
  uint8_t device;
  uint8_t function;
  uint16_t reg;
  uint32_t reset;
  uint32_t written;
  uint32_t readBack;
};

class RegisterMaskTest : public SouthBridgeFunctionTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterMaskTest, ResetValueAndWritableBits) {
  const RegisterCase& c = GetParam();
  machine.Own<fwp::SouthBridge>(machine, config);
  EXPECT_EQ(Read(c.device, c.function, c.reg), c.reset);
  WriteConfig(c.device, c.function, c.reg, c.written);
  EXPECT_EQ(Read(c.device, c.function, c.reg), c.readBack);
}

// Writing all ones shows which bits can be set: 0x0000FFE1 for the I/O base means bits 5 to 15
// take the write and bit 0 reads 1. Writing zero shows which bits cannot be cleared, so the same
// kind of base still reads 0x00000001. LpcDecodeEnableCleared writes the reset value without bit
// 31 to show that this bit can be cleared.
INSTANTIATE_TEST_SUITE_P(
    Registers, RegisterMaskTest,
    ::testing::Values(
        RegisterCase{"Usb26IoBaseBit0Fixed", 26, 0, 0x20, 0x00000001, 0x00000000, 0x00000001},
        RegisterCase{"Usb29IoBaseMask", 29, 0, 0x20, 0x00000001, 0xFFFFFFFF, 0x0000FFE1},
        RegisterCase{"Usb29CommandAndStatus", 29, 1, 0x04, 0x00000005, 0xFFFFFFFF, 0x00000005},
        RegisterCase{"Usb29Control", 29, 2, 0xFC, 0x00000000, 0xFFFFFFFF, 0x0000000F},
        RegisterCase{"Usb2MemoryBase", 29, 7, 0x10, 0x00000000, 0xFFFFFFFF, 0xFFFFFC00},
        RegisterCase{"Usb2Control", 29, 7, 0xFC, 0x00000000, 0xFFFFFFFF, 0x3000000F},
        RegisterCase{"Usb2Access", 29, 7, 0x64, 0x00000000, 0xFFFFFFFF, 0x000000FF},
        RegisterCase{"Usb2Ports", 29, 7, 0xC0, 0x00000000, 0xFFFFFFFF, 0x00000007},
        RegisterCase{"RootPortMisc", 28, 1, 0xD8, 0x00000000, 0xFFFFFFFF, 0x00FF0000},
        RegisterCase{"RootPortControl", 28, 0, 0xFC, 0x00000000, 0x00000005, 0x00000005},
        RegisterCase{"Function30Control", 30, 1, 0xFC, 0x00000000, 0xFFFFFFFF, 0x00000001},
        RegisterCase{"LpcDecodeEnableCleared", 31, 0, 0x40, 0x80000401, 0x00000401, 0x00000401},
        RegisterCase{"LpcDecodeBit0Fixed", 31, 0, 0x40, 0x80000401, 0x00000000, 0x00000001},
        RegisterCase{"LpcRootComplexBase", 31, 0, 0xF0, 0xFED1C001, 0xFFFFFFFF, 0xFFFFC001},
        RegisterCase{"VendorReadOnly", 29, 0, 0x00, 0x28308086, 0xFFFFFFFF, 0x28308086},
        RegisterCase{"UnmodelledRegisterReadOnly", 30, 0, 0x80, 0x00000000, 0xFFFFFFFF, 0x00000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SouthBridgeFunctionTest, RevisionIdOfTheLpcBridgeIsConfigurableAndReadOnly) {
  // Has to precede the construction below.
  config.lpcRevision = 9;
  auto& bridge = machine.Own<fwp::SouthBridge>(machine, config);
  EXPECT_EQ(Read(31, 0, 0x08, 1), 9u);
  WriteConfig(31, 0, 0x08, 0x55, 1);
  EXPECT_EQ(Read(31, 0, 0x08, 1), 9u);
  // The model's own setter changes the value that configuration writes could not.
  bridge.Lpc().SetRevision(3);
  EXPECT_EQ(Read(31, 0, 0x08, 1), 3u);
  // The dword at 0x08 holds the revision in its low byte and the class code in the upper three, so
  // the shift drops the revision.
  EXPECT_EQ(Read(31, 0, 0x08, 4) >> 8, 0x060100u) << "class code: ISA bridge";
}

TEST_F(SouthBridgeFunctionTest, RootComplexBaseIsConfigurable) {
  config.rootComplexBase = 0xFEC00001;
  machine.Own<fwp::SouthBridge>(machine, config);
  EXPECT_EQ(Read(31, 0, 0xF0), 0xFEC00001u);
}

TEST_F(SouthBridgeFunctionTest, EveryBus0FunctionOfTheBridgeIsPresentAndOthersReadAllOnes) {
  auto& bridge = machine.Own<fwp::SouthBridge>(machine, config);
  // The pairs are ints so that a failure message prints numbers; a uint8_t would be streamed as a
  // character. They are narrowed only for the call.
  for (auto [dev, fn] : std::vector<std::pair<int, int>>{{0, 0}, {26, 0}, {27, 0}, {28, 0}, {28, 1}, {29, 0}, {29, 1},
                                                         {29, 2}, {29, 7}, {30, 0}, {30, 1}, {30, 2}, {31, 0}}) {
    EXPECT_EQ(Read(static_cast<uint8_t>(dev), static_cast<uint8_t>(fn), 0x00, 2), 0x8086u) << dev << "." << fn;
  }
  // First a missing function of a device that exists, then a device that is missing altogether.
  EXPECT_EQ(Read(29, 3, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(Read(25, 0, 0x00), 0xFFFFFFFFu);
  EXPECT_STREQ(bridge.Function(29, 7).Name(), "USB 2 29.7");
  // 27.0 answers in configuration space above, but it is not among the functions this lookup
  // returns; the audio controller has its own accessor, Hda().
  EXPECT_THROW(bridge.Function(27, 0), std::out_of_range);
}

TEST_F(SouthBridgeFunctionTest, WithoutHdAudioDevice27IsAbsent) {
  // Audio is on by default, as the test above finds 27.0 with an untouched configuration. When it
  // is off, Hda() returns null, so callers must check it.
  config.hdAudio = false;
  auto& bridge = machine.Own<fwp::SouthBridge>(machine, config);
  EXPECT_EQ(bridge.Hda(), nullptr);
  EXPECT_EQ(Read(27, 0, 0x00), 0xFFFFFFFFu);
}

TEST(ConfigAddressTest, DecodesBus0AddressesOnly) {
  fwp::ConfigRegisterAddress a{};
  // Above the base 0xE0000000, bits 15 to 19 are the device, 12 to 14 the function and 0 to 11 the
  // register. In 0xD8114 the byte 0xD8 is 11011 000 in binary, device 27 and function 0, leaving
  // register 0x114.
  ASSERT_TRUE(fwp::DecodeConfigAddress(0xE00D8114, &a));
  EXPECT_EQ(a.device, 27);
  EXPECT_EQ(a.function, 0);
  EXPECT_EQ(a.reg, 0x114);
  // 0xEF is 11101 111 in binary, device 29 and function 7.
  EXPECT_EQ(fwp::FormatConfigAddress(0xE00EF064), "29.7 0x064");
  // Bus 0 takes up 1 MiB, so this is the first address past it, and the next check uses the last
  // address before it.
  EXPECT_FALSE(fwp::DecodeConfigAddress(0xE0100000, &a)) << "bus 1";
  EXPECT_FALSE(fwp::DecodeConfigAddress(0xDFFFFFFF, &a));
  EXPECT_EQ(fwp::FormatConfigAddress(0xC0000008), "");
}

}  // namespace
