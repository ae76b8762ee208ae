// The PCI I/O provider: controller handles with the protocol and a device path, configuration
// accesses through the window (each one traced), the request checks, attributes on the command
// register, and the members it does not provide.
#include <vector>

#include "platform/core/DevicePathUtil.h"
#include "platform/machine/PciExpress.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/testing/FwTest.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;

// Gives each test one network function at 0:25.0, already presented by the provider, and an empty
// access trace.
class PciIoProviderTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    lan_ = &machine().Pcie().Own<fwp::PciFunction>(0, 25, 0, 0x8086, 0x104B, 0x02, 0x020000);
    // The initial value is 0x0B and the mask 0xFF makes the whole byte writable, which the write
    // test relies on.
    lan_->Define(fwp::PciFunction::kInterruptLine, 1, 0x0B, 0xFF);
    device_ = provider_.Add(0, 25, 0);
    ASSERT_NE(device_, nullptr);
    pciIo_ = device_->Protocol();
    // Drops whatever setup itself put in the trace, so tests can compare the whole trace with
    // their own accesses.
    machine().ClearTrace();
  }

  // Address of the function's configuration space in the memory window: each device takes 0x8000
  // bytes, so device 25 lies 25 * 0x8000 = 0xC8000 above 0xE0000000.
  static constexpr uint64_t kLanConfig = 0xE00C8000;
  fwp::PciFunction* lan_ = nullptr;
  fwp::PciIoProvider provider_{platform()};
  fwp::PciIoDevice* device_ = nullptr;
  EFI_PCI_IO_PROTOCOL* pciIo_ = nullptr;
};

// The same location is checked twice, as path text, where device 25 prints as 0x19, and through
// GetLocation.
TEST_F(PciIoProviderTest, TheHandleCarriesTheProtocolAndThePciDevicePath) {
  VOID* interface = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(device_->Handle(), &EFI_PCI_IO_PROTOCOL_GUID, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, pciIo_);
  VOID* path = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(device_->Handle(), &EFI_DEVICE_PATH_PROTOCOL_GUID, &path), EFI_SUCCESS);
  EXPECT_EQ(fwp::DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path)), "PciRoot(0x0)/Pci(0x19,0x0)");
  // Starting from 9 shows that the zeros expected below were really written by the call.
  UINTN segment = 9, bus = 9, dev = 9, fn = 9;
  ASSERT_EQ(pciIo_->GetLocation(pciIo_, &segment, &bus, &dev, &fn), EFI_SUCCESS);
  EXPECT_EQ(segment, 0u);
  EXPECT_EQ(bus, 0u);
  EXPECT_EQ(dev, 25u);
  EXPECT_EQ(fn, 0u);
  EXPECT_EQ(pciIo_->GetLocation(pciIo_, &segment, nullptr, &dev, &fn), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoProviderTest, AbsentFunctionsGetNoHandle) { EXPECT_EQ(provider_.Add(0, 3, 0), nullptr); }

// The first pass adds only the two functions of device 2; with the one from SetUp that makes three
// handles, and a second pass finds nothing new.
TEST_F(PciIoProviderTest, AddAllPresentsEachFunctionOnce) {
  machine().Pcie().Own<fwp::PciFunction>(0, 2, 0, 0x1234, 0x1111, 0x00, 0x030000);
  machine().Pcie().Own<fwp::PciFunction>(0, 2, 1, 0x1234, 0x1112, 0x00, 0x038000);
  EXPECT_EQ(provider_.AddAll(0), 2u) << "25.0 is presented already";
  EXPECT_EQ(provider_.AddAll(0), 0u);
  EXPECT_EQ(platform().Protocols().HandlesWith(EFI_PCI_IO_PROTOCOL_GUID).size(), 3u);
  // Another provider does not present them a second time either.
  fwp::PciIoProvider other(platform());
  // This provider has added nothing itself, so the check for functions already presented cannot
  // rest on a provider's own list alone.
  EXPECT_EQ(other.AddAll(0), 0u);
}

// Covers the three ways a read can step. A plain width advances both offset and buffer, a FIFO
// width stays at one offset while the buffer advances, and a fill width advances the offset but
// keeps storing into one element.
TEST_F(PciIoProviderTest, ConfigurationReadsAreOneWindowAccessPerElement) {
  UINT32 ids = 0;
  ASSERT_EQ(pciIo_->Pci.Read(pciIo_, EfiPciIoWidthUint32, 0, 1, &ids), EFI_SUCCESS);
  // The vendor ID is in the low half and the device ID in the high half, giving 0x104B8086.
  EXPECT_EQ(ids, 0x104B8086u);
  UINT16 words[2] = {};
  ASSERT_EQ(pciIo_->Pci.Read(pciIo_, EfiPciIoWidthUint16, 0, 2, words), EFI_SUCCESS);
  EXPECT_EQ(words[0], 0x8086);
  EXPECT_EQ(words[1], 0x104B);
  UINT8 same[3] = {};
  ASSERT_EQ(pciIo_->Pci.Read(pciIo_, EfiPciIoWidthFifoUint8, 0x3C, 3, same), EFI_SUCCESS);
  EXPECT_EQ(same[0], 0x0B);
  EXPECT_EQ(same[2], 0x0B);
  UINT8 last = 0;
  ASSERT_EQ(pciIo_->Pci.Read(pciIo_, EfiPciIoWidthFillUint8, 0, 2, &last), EFI_SUCCESS);
  EXPECT_EQ(last, 0x80) << "a fill read keeps the last byte";
  // Compares order as well as content: one dword, two words, three bytes at the same offset, then
  // two bytes at successive offsets, eight accesses in all.
  EXPECT_EQ(machine().Trace(),
            (std::vector<Access>{{Space::Memory, Dir::Read, kLanConfig, 4, 0x104B8086},
                                 {Space::Memory, Dir::Read, kLanConfig, 2, 0x8086},
                                 {Space::Memory, Dir::Read, kLanConfig + 2, 2, 0x104B},
                                 {Space::Memory, Dir::Read, kLanConfig + 0x3C, 1, 0x0B},
                                 {Space::Memory, Dir::Read, kLanConfig + 0x3C, 1, 0x0B},
                                 {Space::Memory, Dir::Read, kLanConfig + 0x3C, 1, 0x0B},
                                 {Space::Memory, Dir::Read, kLanConfig, 1, 0x86},
                                 {Space::Memory, Dir::Read, kLanConfig + 1, 1, 0x80}}));
}

// A write to a read-only field still returns success and still reaches the window; the function's
// mask is what discards the bits. Hence two traced writes but only one changed value.
TEST_F(PciIoProviderTest, ConfigurationWritesGoThroughTheFunctionsWritableMasks) {
  UINT8 line = 0x05;
  ASSERT_EQ(pciIo_->Pci.Write(pciIo_, EfiPciIoWidthUint8, 0x3C, 1, &line), EFI_SUCCESS);
  EXPECT_EQ(lan_->Peek(0x3C, 1), 0x05u);
  UINT16 vendor = 0x1234;
  ASSERT_EQ(pciIo_->Pci.Write(pciIo_, EfiPciIoWidthUint16, 0, 1, &vendor), EFI_SUCCESS);
  EXPECT_EQ(lan_->Peek(0, 2), 0x8086u) << "read-only";
  EXPECT_EQ(machine().Writes(Space::Memory, kLanConfig, kLanConfig + 0xFFF).size(), 2u);
}

// One request and the status that both Read and Write must give for it. The width is a plain
// integer, cast at the call, so that a row can also hold an out-of-range width.
struct ConfigCheckCase {
  const char* name;
  UINT32 width;
  UINT32 offset;
  UINTN count;
  bool nullBuffer;
  EFI_STATUS expected;
};

// Inherits the fixture, so every row runs against a freshly set up function and an empty trace.
class PciIoConfigCheck : public PciIoProviderTest, public ::testing::WithParamInterface<ConfigCheckCase> {};

TEST_P(PciIoConfigCheck, StatusAndNoAccessOnFailure) {
  const ConfigCheckCase& c = GetParam();
  alignas(8) UINT8 buffer[64] = {};
  auto width = static_cast<EFI_PCI_IO_PROTOCOL_WIDTH>(c.width);
  EXPECT_EQ(pciIo_->Pci.Read(pciIo_, width, c.offset, c.count, c.nullBuffer ? nullptr : buffer), c.expected);
  // For the rows that succeed, this writes back the bytes just read into the buffer.
  EXPECT_EQ(pciIo_->Pci.Write(pciIo_, width, c.offset, c.count, c.nullBuffer ? nullptr : buffer), c.expected);
  if (c.expected != EFI_SUCCESS) {
    // Checked after both calls, so a refused request must be turned down before its first element
    // is accessed, even when that element alone would be in range.
    EXPECT_TRUE(machine().Trace().empty());
  }
}

// Ranges are judged against 0x1000 bytes. Two dwords from 0xFFC would end at 0x1004 and a fill of
// two words from 0xFFE at 0x1002, so both fail. A FIFO request covers one element whatever its
// count, so four dwords at 0xFFC still end at 0x1000. Offset 0x3E fails because it is not a
// multiple of 4.
const ConfigCheckCase kConfigChecks[] = {
    {"NullBuffer", EfiPciIoWidthUint8, 0, 1, true, EFI_INVALID_PARAMETER},
    {"WidthMaximum", EfiPciIoWidthMaximum, 0, 1, false, EFI_INVALID_PARAMETER},
    {"EightByteElements", EfiPciIoWidthUint64, 0, 1, false, EFI_INVALID_PARAMETER},
    {"MisalignedDword", EfiPciIoWidthUint32, 0x3E, 1, false, EFI_UNSUPPORTED},
    {"PastTheEndOfConfigurationSpace", EfiPciIoWidthUint32, 0xFFC, 2, false, EFI_UNSUPPORTED},
    {"FillPastTheEnd", EfiPciIoWidthFillUint16, 0xFFE, 2, false, EFI_UNSUPPORTED},
    {"LastDword", EfiPciIoWidthUint32, 0xFFC, 1, false, EFI_SUCCESS},
    {"FifoAtTheLastDwordAnyCount", EfiPciIoWidthFifoUint32, 0xFFC, 4, false, EFI_SUCCESS},
};

// The row's name becomes part of the test name, so it must be unique and made of characters
// googletest accepts.
INSTANTIATE_TEST_SUITE_P(PciIoProvider, PciIoConfigCheck, ::testing::ValuesIn(kConfigChecks),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the command register through each operation. Enabling memory and bus master gives 0x0002
// | 0x0004 = 0x0006, and disabling memory leaves bus master alone.
TEST_F(PciIoProviderTest, AttributesLiveInTheCommandRegister) {
  UINT64 value = 0;
  ASSERT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationSupported, 0, &value), EFI_SUCCESS);
  EXPECT_EQ(value, EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  ASSERT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationEnable,
                               EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(lan_->Peek(fwp::PciFunction::kCommand, 2), 0x0006u);
  ASSERT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationGet, 0, &value), EFI_SUCCESS);
  EXPECT_EQ(value, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER);
  // Set replaces the whole group where Enable would add to it: bus master is cleared and only the
  // I/O bit, 0x0001, remains.
  ASSERT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationSet, EFI_PCI_IO_ATTRIBUTE_IO, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(lan_->Peek(fwp::PciFunction::kCommand, 2), 0x0001u);

  // VGA I/O is not in the supported set reported above, so it is refused.
  EXPECT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr),
            EFI_UNSUPPORTED);
  EXPECT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(pciIo_->Attributes(pciIo_, EfiPciIoAttributeOperationMaximum, 0, &value), EFI_INVALID_PARAMETER);
  // None of the three refused requests may have changed the register.
  EXPECT_EQ(lan_->Peek(fwp::PciFunction::kCommand, 2), 0x0001u);
}

// Unsupported members must be callable and return a status, so the table entries used here cannot
// be null. Flush is the exception that succeeds.
TEST_F(PciIoProviderTest, MembersNotProvidedSayUnsupported) {
  UINT32 data = 0;
  EXPECT_EQ(pciIo_->Mem.Read(pciIo_, EfiPciIoWidthUint32, 0, 0, 1, &data), EFI_UNSUPPORTED);
  EXPECT_EQ(pciIo_->Io.Write(pciIo_, EfiPciIoWidthUint8, 0, 0, 1, &data), EFI_UNSUPPORTED);
  UINT64 result = 0;
  EXPECT_EQ(pciIo_->PollMem(pciIo_, EfiPciIoWidthUint32, 0, 0, 0, 0, 0, &result), EFI_UNSUPPORTED);
  UINTN bytes = 4;
  EFI_PHYSICAL_ADDRESS address = 0;
  VOID* mapping = nullptr;
  EXPECT_EQ(pciIo_->Map(pciIo_, EfiPciIoOperationBusMasterRead, &data, &bytes, &address, &mapping),
            EFI_UNSUPPORTED);
  EXPECT_EQ(pciIo_->GetBarAttributes(pciIo_, 0, &result, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(pciIo_->Flush(pciIo_), EFI_SUCCESS);
  // Covers every call above, Flush included: none may touch the machine.
  EXPECT_TRUE(machine().Trace().empty());
}

}  // namespace
