// The hot-plug init driver: its controller table and device paths byte for byte, immediate
// initialisation, the 278-byte padding buffer, and the statuses of its entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/core/DevicePathUtil.h"
#include "platform/testing/FwTest.h"
#include "protocols/PciHotPlugInit.h"

namespace {

using fwp::testing::SameBytes;

class PciHotPlugInitTest : public fwp::testing::PlatformTest {
 protected:
  // EXPECT is used because gtest's ASSERT macros cannot leave a function that returns a value.
  // Callers therefore check the result for null themselves.
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* Start() {
    EXPECT_EQ(images().Run("PciHotPlugInit").status, EFI_SUCCESS);
    return Locate<EFI_PCI_HOT_PLUG_INIT_PROTOCOL>(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID);
  }
};

std::vector<uint8_t> ExpectedPath(uint8_t function) {
  // Three nodes of 12, 6 and 4 bytes, each with its length in bytes 2 and 3. The HID 0x0A0341D0
  // appears low byte first, and in the PCI node the function comes before the device.
  return {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
          0x01, 0x01, 0x06, 0x00, function, 0x1C, 0x7F, 0xFF, 0x04, 0x00};
}

// Writes `value` low byte first: Put(b, 1, 0x2B, 2) stores 2B 00. The caller keeps at + bytes
// within the vector and `bytes` at 8 or less.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The padding as tabled: four QWORD descriptors, the end tag, zeros to 278 bytes.
std::vector<uint8_t> ExpectedPadding() {
  std::vector<uint8_t> b(278, 0);
  struct Row {
    uint8_t type, specific;
    uint64_t granularity, max, length;
  };
  // In order: bus numbers (type 2), memory (0), prefetchable memory (0 with flag 0x06) and I/O
  // (1).
  const Row rows[] = {{2, 0, 0, 0, 0}, {0, 0, 32, 1, 0x1000000}, {0, 0x06, 32, 1, 0x1000000}, {1, 0, 0, 1, 0x1000}};
  for (size_t i = 0; i < 4; ++i) {
    size_t at = i * 46;
    b[at] = 0x8A;
    // The length field leaves out the tag byte and its own two bytes: 46 - 3 = 43 = 0x2B.
    Put(b, at + 1, 0x2B, 2);
    b[at + 3] = rows[i].type;
    b[at + 4] = 0;
    b[at + 5] = rows[i].specific;
    Put(b, at + 6, rows[i].granularity, 8);
    Put(b, at + 14, 0, 8);
    Put(b, at + 22, rows[i].max, 8);
    Put(b, at + 30, 0, 8);
    Put(b, at + 38, rows[i].length, 8);
  }
  // The end tag follows the fourth descriptor, at 4 * 46 = 184. The 92 bytes after it are unused
  // room and stay zero.
  b[184] = 0x79;
  b[185] = 0x00;
  return b;
}

TEST_F(PciHotPlugInitTest, RootControllerTableAndDevicePaths) {
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = Start();
  ASSERT_NE(hp, nullptr);
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  ASSERT_EQ(hp->GetRootHpcList(hp, &count, &list), EFI_SUCCESS);
  ASSERT_EQ(count, 6u);
  ASSERT_NE(list, nullptr);
  auto* first = reinterpret_cast<const uint8_t*>(list[0].HpcDevicePath);
  for (uint8_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(int{n});
    EXPECT_EQ(list[n].HpcDevicePath, list[n].HpbDevicePath) << "controller and bus share one path";
    EXPECT_TRUE(SameBytes(ExpectedPath(n), list[n].HpcDevicePath, 22));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(list[n].HpcDevicePath), first + 22 * n) << "paths lie back to back";
  }
  EXPECT_EQ(fwp::DevicePathToText(list[3].HpcDevicePath), "PciRoot(0x0)/Pci(0x1C,0x3)");
  // The same table on every call: it belongs to the driver.
  EFI_HPC_LOCATION* again = nullptr;
  hp->GetRootHpcList(hp, &count, &again);
  EXPECT_EQ(again, list);
}

// Global because the notify function is a plain function pointer; the test clears it before each
// call it checks.
bool signalled = false;
VOID EFIAPI NoteSignal(EFI_EVENT, VOID*) { signalled = true; }

TEST_F(PciHotPlugInitTest, InitializeRootHpcIsImmediate) {
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = Start();
  ASSERT_NE(hp, nullptr);
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteSignal,
                              nullptr, &event),
            EFI_SUCCESS);
  signalled = false;
  // A value the driver never reports, so the check below proves that the state was written.
  EFI_HPC_STATE state = 0xFFFF;
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  hp->GetRootHpcList(hp, &count, &list);
  EXPECT_EQ(hp->InitializeRootHpc(hp, list[2].HpcDevicePath, 0x00E2000000ull, event, &state), EFI_SUCCESS);
  EXPECT_TRUE(signalled) << "the event is signalled before the call returns";
  EXPECT_EQ(state, EFI_HPC_STATE_INITIALIZED);

  // Without an event the state must still be set. The flag is cleared first, or the signal from
  // the call above would count here.
  signalled = false;
  state = 0xFFFF;
  EXPECT_EQ(hp->InitializeRootHpc(hp, list[0].HpcDevicePath, 0, nullptr, &state), EFI_SUCCESS);
  EXPECT_FALSE(signalled);
  EXPECT_EQ(state, EFI_HPC_STATE_INITIALIZED);
  bs()->CloseEvent(event);
}

TEST_F(PciHotPlugInitTest, EveryPaddingCallGivesAFreshExactBuffer) {
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = Start();
  ASSERT_NE(hp, nullptr);
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  hp->GetRootHpcList(hp, &count, &list);
  // Taken after the driver has started, so its permanent record is in both snapshots and only the
  // padding buffers could make a difference.
  auto before = Snapshot();
  std::vector<VOID*> buffers;
  // Controller 5 is asked twice, to show that a repeated request does not get the earlier buffer
  // back.
  for (UINTN n : {UINTN{0}, UINTN{5}, UINTN{5}}) {
    SCOPED_TRACE(n);
    VOID* padding = nullptr;
    EFI_HPC_STATE state = 0;
    // Starts at the other enumerator, so that EfiPaddingPciBus below can only come from the call.
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
    ASSERT_EQ(hp->GetResourcePadding(hp, list[n].HpcDevicePath, 0, &state, &padding, &attributes), EFI_SUCCESS);
    ASSERT_NE(padding, nullptr);
    EXPECT_TRUE(SameBytes(ExpectedPadding(), padding, 278));
    EXPECT_EQ(state, 0x0003);
    EXPECT_EQ(attributes, EfiPaddingPciBus);
    for (VOID* earlier : buffers) EXPECT_NE(padding, earlier);
    buffers.push_back(padding);
  }
  // None of the three buffers has been freed yet, so all must be outstanding at once; this also
  // makes the address comparison above meaningful.
  size_t blocks278 = 0;
  for (const fwp::Allocation& a : platform().Memory().Outstanding()) {
    if (a.size == 278 && a.type == EfiBootServicesData) ++blocks278;
  }
  EXPECT_EQ(blocks278, 3u);
  for (VOID* b : buffers) EXPECT_EQ(bs()->FreePool(b), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(PciHotPlugInitTest, PaddingPoolExhaustionWritesNoOutputs) {
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = Start();
  ASSERT_NE(hp, nullptr);
  // Armed only after Start, so the failure hits the padding buffer and not the driver's own
  // record.
  platform().Faults().FailPoolAllocation(1);
  // The outputs start with recognisable values because the driver must return before it touches
  // any of them.
  VOID* padding = reinterpret_cast<VOID*>(0x1234);
  EFI_HPC_STATE state = 0x7777;
  auto attributes = static_cast<EFI_HPC_PADDING_ATTRIBUTES>(0x55);
  EXPECT_EQ(hp->GetResourcePadding(hp, nullptr, 0, &state, &padding, &attributes), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(padding, reinterpret_cast<VOID*>(0x1234));
  EXPECT_EQ(state, 0x7777);
  EXPECT_EQ(attributes, 0x55);
}

TEST_F(PciHotPlugInitTest, PrivateRecordCarriesSignatureAndHandle) {
  fwp::ImageRecord& image = images().Run("PciHotPlugInit");
  ASSERT_EQ(image.status, EFI_SUCCESS);
  ASSERT_EQ(image.installs.size(), 1u);
  // The record is zeroed, so the installation receives a null handle and creates a new one instead
  // of using the image's.
  EXPECT_NE(image.installs[0].handle, image.handle);
  // The protocol sits 8 bytes into the private record, behind the 4-byte signature and the 4-byte
  // handle, so stepping back 8 gives the start of the allocation.
  auto* record = static_cast<const uint8_t*>(image.installs[0].interface) - 8;
  EXPECT_EQ(std::memcmp(record, "GLUP", 4), 0);
  EFI_HANDLE stored;
  std::memcpy(&stored, record + 4, sizeof stored);
  EXPECT_EQ(stored, image.installs[0].handle);
  bool found = false;
  for (const fwp::Allocation& a : platform().Memory().Outstanding()) {
    // 20 bytes are those 8 plus the protocol's three 4-byte function pointers.
    if (a.address == reinterpret_cast<uintptr_t>(record)) found = a.size == 20 && a.owner == "PciHotPlugInit";
  }
  EXPECT_TRUE(found) << "a 20-byte pool record of the driver";
}

// The entry point reports what went wrong instead of claiming success, and leaves nothing behind.
TEST_F(PciHotPlugInitTest, EntryReportsFailures) {
  {
    platform().Faults().FailPoolAllocation(1);
    fwp::ImageRecord& image = images().Run("PciHotPlugInit");
    EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(image.installs.empty());
  }
  {
    // Here the record has already been allocated, so the driver must free it before returning;
    // poolAtExit checks that. The status differs from the one in the first block, so the two
    // failures cannot be confused.
    platform().Faults().FailService("InstallProtocolInterface", EFI_INVALID_PARAMETER);
    fwp::ImageRecord& image = images().Run("PciHotPlugInit");
    EXPECT_EQ(image.status, EFI_INVALID_PARAMETER) << "the installation's own failure";
    EXPECT_TRUE(image.unloaded);
    EXPECT_EQ(image.poolAtExit, 0u);
  }
  // Checked after both runs, since neither may leave the protocol installed.
  EXPECT_EQ(Locate<VOID>(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID), nullptr);
}

}  // namespace
