// The platform's VGA text access protocol and the PCI I/O pass-through accesses it relies on:
// the locations it gives, ModeSwitch programming the adapter's cell height through the CRTC, the
// mode count, and memory, port and copy members of PCI I/O reaching the machine element by
// element, with their request checks.
#include <functional>
#include <vector>

#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/providers/vga/VgaTextAccessProvider.h"
#include "platform/testing/FwTest.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;
// Under this BAR value an offset is taken as the machine address or port itself, so 0xB8000 and
// 0x3D4 below are used as they stand.
constexpr UINT8 kPassThrough = EFI_PCI_IO_PASS_THROUGH_BAR;

// Every test starts from one adapter attached to the machine and one PCI device whose PCI I/O it
// calls directly. The raw pointers are borrowed, as the fixture frees none of them.
class VgaTextAccessProviderTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    adapter_ = &machine().Own<fwp::VgaAdapter>();
    adapter_->Attach(machine(), 2);
    device_ = provider_.Add(0, 2, 0);
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
    // device_ or pci_.
    ASSERT_NE(device_, nullptr);
    pci_ = device_->Protocol();
    // Clearing the trace last lets a test compare the whole trace with its own accesses, whatever
    // the set-up did to the machine.
    machine().ClearTrace();
  }
  fwp::VgaAdapter* adapter_ = nullptr;
  fwp::PciIoProvider provider_{platform()};
  fwp::PciIoDevice* device_ = nullptr;
  EFI_PCI_IO_PROTOCOL* pci_ = nullptr;
};

// The interface is looked up through HandleProtocol on the device's handle, not taken from the
// provider, so the test also shows that InstallOn put it on that very handle.
TEST_F(VgaTextAccessProviderTest, InstalledBesidePciIoWithTheLegacyLocations) {
  fwp::VgaTextAccessProvider access(platform(), 2);
  ASSERT_EQ(access.InstallOn(device_->Handle()), EFI_SUCCESS);
  VOID* found = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(device_->Handle(), &VGA_TEXT_ACCESS_PROTOCOL_GUID, &found), EFI_SUCCESS);
  auto* p = static_cast<VGA_TEXT_ACCESS_PROTOCOL*>(found);
  EXPECT_EQ(p->TextBufferOffset, 0xB8000u);
  EXPECT_EQ(p->CrtcIndexPortOffset, 0x3D4u);
  EXPECT_EQ(p->CrtcDataPortOffset, 0x3D5u);
  EXPECT_EQ(p->TextBufferBar, kPassThrough);
  EXPECT_EQ(p->CrtcIndexPortBar, kPassThrough);
  EXPECT_EQ(p->CrtcDataPortBar, kPassThrough);
  EXPECT_EQ(p->ModeCount, 2);
}

// Mode 1 has cells of 8 scan lines and the register holds the height less one, so 0x4F (0x40 and
// 15) becomes 0x40 | 7 = 0x47. On 400 scan lines that gives 400 / 8 = 50 rows.
TEST_F(VgaTextAccessProviderTest, ModeSwitchProgramsTheCellHeightKeepingTheRegistersOtherBits) {
  fwp::VgaTextAccessProvider access(platform(), 2);
  VGA_TEXT_ACCESS_PROTOCOL* p = access.Protocol();
  ASSERT_EQ(p->ModeSwitch(p, 1), EFI_SUCCESS);
  EXPECT_EQ(adapter_->Rows(), 50u);
  EXPECT_EQ(adapter_->Crtc(0x09), 0x47) << "bit 6 (line compare bit 9) kept";
  // The order matters: the index write selects register 0x09, and the read and write of the data
  // port then both reach it. Each entry gives space, direction, address, width in bytes and value.
  EXPECT_EQ(machine().TraceOf(Space::Io, 0, 0xFFFF),
            (std::vector<Access>{{Space::Io, Dir::Write, 0x3D4, 1, 0x09},
                                 {Space::Io, Dir::Read, 0x3D5, 1, 0x4F},
                                 {Space::Io, Dir::Write, 0x3D5, 1, 0x47}}));
  // Going back to mode 0 stores 16 - 1 = 15 beside the kept 0x40, which restores 0x4F and 400 / 16
  // = 25 rows.
  ASSERT_EQ(p->ModeSwitch(p, 0), EFI_SUCCESS);
  EXPECT_EQ(adapter_->Rows(), 25u);
  EXPECT_EQ(adapter_->Crtc(0x09), 0x4F);
  EXPECT_EQ(access.ModeSwitches(), (std::vector<UINTN>{1, 0}));
}

// Two limits are tried: the provider's own count, and the table of two cell heights. Case {3, 2}
// passes the first and is refused by the second.
TEST_F(VgaTextAccessProviderTest, ModesBeyondTheCountAreRefusedWithoutTouchingTheAdapter) {
  struct Case {
    uint8_t count;
    UINTN mode;
    EFI_STATUS expected;
  };
  for (const Case c : {Case{0, 0, EFI_UNSUPPORTED}, Case{1, 1, EFI_UNSUPPORTED}, Case{1, 0, EFI_SUCCESS},
                       Case{3, 2, EFI_UNSUPPORTED}, Case{2, 0xFFFFFFFF, EFI_UNSUPPORTED}}) {
    // The count is fixed at construction, so each case builds its own provider. It need not be
    // installed, because Protocol() gives the interface directly.
    fwp::VgaTextAccessProvider access(platform(), c.count);
    machine().ClearTrace();
    EXPECT_EQ(access.Protocol()->ModeSwitch(access.Protocol(), c.mode), c.expected) << int(c.count) << " " << c.mode;
    // The trace must be empty exactly when the mode is refused. It is cleared for each case, or
    // the accesses of the accepted switch would count against the cases after it.
    EXPECT_EQ(machine().Trace().empty(), c.expected != EFI_SUCCESS);
  }
}

TEST_F(VgaTextAccessProviderTest, PassThroughMemoryAndPortAccessesReachTheMachine) {
  UINT32 fill = 0x1F201F20;
  // A fill width repeats the one value over successive addresses: a count of 3 gives 4-byte writes
  // at 0xB8000, 0xB8004 and 0xB8008, all from the single variable.
  ASSERT_EQ(pci_->Mem.Write(pci_, EfiPciIoWidthFillUint32, kPassThrough, 0xB8000, 3, &fill), EFI_SUCCESS);
  UINT16 cell = 0x0741;
  // This overwrites the second cell, the upper half of the first 4-byte fill, so the read below
  // must show new data between filled cells.
  ASSERT_EQ(pci_->Mem.Write(pci_, EfiPciIoWidthUint16, kPassThrough, 0xB8002, 1, &cell), EFI_SUCCESS);
  UINT16 back[4] = {};
  ASSERT_EQ(pci_->Mem.Read(pci_, EfiPciIoWidthUint16, kPassThrough, 0xB8000, 4, back), EFI_SUCCESS);
  EXPECT_EQ(back[0], 0x1F20);
  EXPECT_EQ(back[1], 0x0741);
  EXPECT_EQ(back[3], 0x1F20);
  UINT64 wide = 0x1122334455667788ull;
  // An 8-byte element reaches the machine as two 4-byte writes, low half first: 0x55667788 at
  // 0xB8010, then 0x11223344 at 0xB8014.
  ASSERT_EQ(pci_->Mem.Write(pci_, EfiPciIoWidthUint64, kPassThrough, 0xB8010, 1, &wide), EFI_SUCCESS);

  UINT8 bytes[] = {0x0E, 0x12};
  // A FIFO width keeps the address in place while the buffer advances. With a count of 1 it comes
  // to the same single port write as the plain width.
  ASSERT_EQ(pci_->Io.Write(pci_, EfiPciIoWidthFifoUint8, kPassThrough, 0x3D4, 1, &bytes[0]), EFI_SUCCESS);
  ASSERT_EQ(pci_->Io.Write(pci_, EfiPciIoWidthUint8, kPassThrough, 0x3D5, 1, &bytes[1]), EFI_SUCCESS);
  UINT8 read = 0;
  ASSERT_EQ(pci_->Io.Read(pci_, EfiPciIoWidthUint8, kPassThrough, 0x3D5, 1, &read), EFI_SUCCESS);
  EXPECT_EQ(read, 0x12);

  // Memory and port accesses share one trace, so this checks their order across both spaces as
  // well as each element's address, width and value.
  EXPECT_EQ(machine().Trace(), (std::vector<Access>{
                                   {Space::Memory, Dir::Write, 0xB8000, 4, 0x1F201F20},
                                   {Space::Memory, Dir::Write, 0xB8004, 4, 0x1F201F20},
                                   {Space::Memory, Dir::Write, 0xB8008, 4, 0x1F201F20},
                                   {Space::Memory, Dir::Write, 0xB8002, 2, 0x0741},
                                   {Space::Memory, Dir::Read, 0xB8000, 2, 0x1F20},
                                   {Space::Memory, Dir::Read, 0xB8002, 2, 0x0741},
                                   {Space::Memory, Dir::Read, 0xB8004, 2, 0x1F20},
                                   {Space::Memory, Dir::Read, 0xB8006, 2, 0x1F20},
                                   {Space::Memory, Dir::Write, 0xB8010, 4, 0x55667788},
                                   {Space::Memory, Dir::Write, 0xB8014, 4, 0x11223344},
                                   {Space::Io, Dir::Write, 0x3D4, 1, 0x0E},
                                   {Space::Io, Dir::Write, 0x3D5, 1, 0x12},
                                   {Space::Io, Dir::Read, 0x3D5, 1, 0x12},
                               }));
}

TEST_F(VgaTextAccessProviderTest, CopyMemMovesOverlappingRangesAsThroughABuffer) {
  // This is a reference to the adapter's own bytes, so seeding and checking go round PCI I/O and
  // only the copy itself is under test.
  auto& buffer = adapter_->Buffer();
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<uint8_t>(i);
  // Down (a scroll): source above the destination.
  ASSERT_EQ(pci_->CopyMem(pci_, EfiPciIoWidthUint32, kPassThrough, 0xB8000, kPassThrough, 0xB8004, 3), EFI_SUCCESS);
  // Three 4-byte elements move bytes 4 to 15 down to 0. The last four bytes lie outside the
  // destination and keep 12 to 15.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16),
            (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15}));
  // Up: destination above the source, overlapping.
  for (int i = 0; i < 16; ++i) buffer[i] = static_cast<uint8_t>(i);
  // Eight bytes move up by two. A plain ascending copy would read back cells it had just written
  // and repeat 0, 1 throughout; the expected result keeps the source's 0 to 7.
  ASSERT_EQ(pci_->CopyMem(pci_, EfiPciIoWidthUint16, kPassThrough, 0xB8002, kPassThrough, 0xB8000, 4), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
            (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(VgaTextAccessProviderTest, RequestChecksComeBeforeAnyAccess) {
  UINT32 data = 0;
  struct Case {
    const char* name;
    // The calls are stored and run later in the loop. They capture data and the fixture by
    // reference, and both outlive the array.
    std::function<EFI_STATUS()> call;
    EFI_STATUS expected;
  };
  // The range cases start inside the space and end outside it: 4 bytes at 0xFFFFFFFE cross 4 GB, 2
  // bytes at port 0xFFFF pass the last port, and the copy's second element would start at
  // 0x100000000 though its first fits.
  const Case cases[] = {
      {"NullBuffer", [&] { return pci_->Mem.Write(pci_, EfiPciIoWidthUint8, kPassThrough, 0xB8000, 1, nullptr); },
       EFI_INVALID_PARAMETER},
      {"WidthPastTheLast",
       [&] { return pci_->Mem.Read(pci_, EfiPciIoWidthMaximum, kPassThrough, 0xB8000, 1, &data); },
       EFI_INVALID_PARAMETER},
      {"OwnBarsAreNotDecoded", [&] { return pci_->Mem.Read(pci_, EfiPciIoWidthUint32, 0, 0, 1, &data); },
       EFI_UNSUPPORTED},
      {"PastFourGigabytes",
       [&] { return pci_->Mem.Read(pci_, EfiPciIoWidthUint32, kPassThrough, 0xFFFFFFFE, 1, &data); },
       EFI_UNSUPPORTED},
      {"PastTheLastPort", [&] { return pci_->Io.Write(pci_, EfiPciIoWidthUint16, kPassThrough, 0xFFFF, 1, &data); },
       EFI_UNSUPPORTED},
      {"EightBytePorts", [&] { return pci_->Io.Read(pci_, EfiPciIoWidthUint64, kPassThrough, 0x3D4, 1, &data); },
       EFI_INVALID_PARAMETER},
      {"CopyFifoWidth",
       [&] { return pci_->CopyMem(pci_, EfiPciIoWidthFifoUint32, kPassThrough, 0xB8000, kPassThrough, 0xB8004, 1); },
       EFI_INVALID_PARAMETER},
      {"CopyPastTheTop",
       [&] { return pci_->CopyMem(pci_, EfiPciIoWidthUint32, kPassThrough, 0xFFFFFFFC, kPassThrough, 0xB8000, 2); },
       EFI_UNSUPPORTED},
      {"CopyFromOwnBar",
       [&] { return pci_->CopyMem(pci_, EfiPciIoWidthUint32, kPassThrough, 0xB8000, 1, 0, 1); }, EFI_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.name;
    // The trace is not cleared between cases, so a stray access fails its own case first and then
    // each later one; the first name reported is the one to look at.
    EXPECT_TRUE(machine().Trace().empty()) << c.name;
  }
}

}  // namespace
