/*
 * Exercises the platform's core services mainly through the EFI tables a driver would call:
 * memory, injected faults, configuration tables, variables, time, reset, CRC and address space,
 * and then the simulated hardware. The suites are aliases of PlatformTest, so their tests get a
 * fresh platform and end with that fixture's memory checks. MemoryGuardTest is apart, with its own
 * Platform, because it causes those errors deliberately. Many tests make a call through a table
 * and then compare it with what the platform object recorded.
 */
#include <zlib.h>

#include <cstring>
#include <vector>

#include "efi/Hob.h"
#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

using MemoryAccountingTest = PlatformTest;

TEST_F(MemoryAccountingTest, CountsWhatIsStillAllocatedByTypeAndOwner) {
  // Compared with itself at the end rather than with zero, since the platform may already hold
  // memory of its own.
  auto before = Snapshot();
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiACPIMemoryNVS, 100, &pool), EFI_SUCCESS);
  // For AllocateMaxAddress this is input as well as output: the highest address allowed on entry,
  // the base of the pages on return.
  EFI_PHYSICAL_ADDRESS pages = 0xFFFFFFFF;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, 3, &pages), EFI_SUCCESS);
  EXPECT_EQ(pages % EFI_PAGE_SIZE, 0u);
  // Three pages are 0x3000 bytes, so the last byte lies at pages + 0x2FFF and must still be within
  // the limit.
  EXPECT_LE(pages + 3 * EFI_PAGE_SIZE - 1, 0xFFFFFFFFull);
  EXPECT_EQ(platform().Memory().OutstandingPoolCount(EfiACPIMemoryNVS), 1u);
  EXPECT_EQ(platform().Memory().OutstandingPages(EfiACPIReclaimMemory), 3u);
  // Offset 99 is the last byte of the 100-byte block, so Find has to accept addresses inside a
  // block and not just its start. Memory the test allocates directly is owned by "platform".
  EXPECT_EQ(platform().Memory().Find(static_cast<UINT8*>(pool) + 99)->owner, "platform");
  // The refused call must leave the allocation whole, which the full free on the next line
  // confirms.
  EXPECT_EQ(bs()->FreePages(pages, 2), EFI_INVALID_PARAMETER) << "pages are freed as allocated";
  EXPECT_EQ(bs()->FreePages(pages, 3), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(MemoryAccountingTest, FreshMemoryIsNotZeroAndBadArgumentsAreRefused) {
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, &pool), EFI_SUCCESS);
  // New pool memory carries a fill pattern, so a driver that relies on zeroed memory will read
  // wrong values here.
  EXPECT_EQ(static_cast<UINT8*>(pool)[0], MemoryManager::kFreshFill);
  bs()->FreePool(pool);
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 16, nullptr), EFI_INVALID_PARAMETER);
  // EfiMaxMemoryType marks the end of the enumeration and is not a memory type itself.
  EXPECT_EQ(bs()->AllocatePool(EfiMaxMemoryType, 16, &pool), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS low = 0x9FFFF;  // nothing of the host's memory lies that low
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &low), EFI_NOT_FOUND);
}

// Provokes what PlatformTest's teardown guards against, so it has a platform of its own.
TEST(MemoryGuardTest, AWriteBeyondABlockAndADoubleFreeAreDetected) {
  Platform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  VOID* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 10, &pool), EFI_SUCCESS);
  // Offset 10 is the first byte past a 10-byte block.
  static_cast<UINT8*>(pool)[10] = 0;
  // The damage is found while the block is still allocated, without waiting for FreePool.
  EXPECT_EQ(platform.Memory().GuardViolations(), 1u);
  bs->FreePool(pool);
  // Freeing the damaged block must not count the same violation again.
  EXPECT_EQ(platform.Memory().GuardViolations(), 1u);
  // The first free was valid, so only this second one adds to BadFrees.
  EXPECT_EQ(bs->FreePool(pool), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Memory().BadFrees(), 1u);
}

TEST_F(MemoryAccountingTest, TheNthAllocationFailsAsAsked) {
  // The first argument says which allocation fails first, the second how many fail: calls 2 and 3
  // fail, calls 1 and 4 succeed.
  platform().Faults().FailPoolAllocation(2, 2);
  VOID* p[4] = {};
  EFI_STATUS s[4];
  for (int i = 0; i < 4; ++i) s[i] = bs()->AllocatePool(EfiBootServicesData, 8, &p[i]);
  EXPECT_EQ(s[0], EFI_SUCCESS);
  EXPECT_EQ(s[1], EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s[2], EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(s[3], EFI_SUCCESS);
  // Only the two successful allocations are returned, because a counted bad free would fail the
  // test in TearDown.
  bs()->FreePool(p[0]);
  bs()->FreePool(p[3]);
  platform().Faults().FailPageAllocation(1);
  EFI_PHYSICAL_ADDRESS a = 0;
  EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &a), EFI_OUT_OF_RESOURCES);
}

TEST_F(MemoryAccountingTest, ANamedServiceFailsForItsCountAfterItsSkips) {
  // Here the failure count comes before the skips, unlike the pool call's arguments. One call
  // passes, two fail, and the fourth passes again.
  platform().Faults().FailService("LocateProtocol", EFI_DEVICE_ERROR, 2, 1);
  VOID* p = nullptr;
  std::vector<EFI_STATUS> got;
  // The protocol must be installed, or the calls that are not made to fail would not succeed
  // either.
  for (int i = 0; i < 4; ++i) got.push_back(bs()->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &p));
  EXPECT_EQ(got, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EFI_SUCCESS}));
}

using ConfigurationTableTest = PlatformTest;

TEST_F(ConfigurationTableTest, AddReplaceRemoveKeepTheSystemTableCurrent) {
  const EFI_GUID guid = {0xC0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  int first = 1, second = 2;
  UINTN entries = st()->NumberOfTableEntries;
  ASSERT_EQ(bs()->InstallConfigurationTable(&guid, &first), EFI_SUCCESS);
  EXPECT_EQ(st()->NumberOfTableEntries, entries + 1);
  // The same GUID replaces the pointer in place, so the entry count stays and the index where it
  // was added remains valid.
  ASSERT_EQ(bs()->InstallConfigurationTable(&guid, &second), EFI_SUCCESS);
  EXPECT_EQ(st()->NumberOfTableEntries, entries + 1);
  EXPECT_EQ(st()->ConfigurationTable[entries].VendorTable, &second);
  // A null table removes the entry; removing it again finds nothing.
  ASSERT_EQ(bs()->InstallConfigurationTable(&guid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st()->NumberOfTableEntries, entries);
  EXPECT_EQ(bs()->InstallConfigurationTable(&guid, nullptr), EFI_NOT_FOUND);
  // The header CRC covers the table with the CRC field taken as 0.
  EFI_SYSTEM_TABLE copy = *st();
  // Zeroed in a copy, so the live table keeps its checksum. The comparison fails if the platform
  // did not refresh the CRC after the last change.
  copy.Hdr.CRC32 = 0;
  EXPECT_EQ(st()->Hdr.CRC32, crc32(0, reinterpret_cast<const Bytef*>(&copy), sizeof copy));
}

TEST_F(ConfigurationTableTest, TheDxeServicesAndHobListArePublished) {
  EXPECT_EQ(platform().ConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID), platform().DxeServices());
  EXPECT_NE(platform().ConfigurationTable(EFI_HOB_LIST_GUID), nullptr);
}

using VariableTest = PlatformTest;

const EFI_GUID kVendor = {0x5E7A0000, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

TEST_F(VariableTest, SetGetSizeAndDelete) {
  UINT8 data[3] = {1, 2, 3};
  ASSERT_EQ(rt()->SetVariable(u"Setup", &kVendor, kNvBs, 3, data), EFI_SUCCESS);
  UINT8 out[8] = {};
  UINTN size = 2;
  UINT32 attributes = 0;
  // The size is input and output: 2 is too small, and the call writes back the 3 bytes needed. The
  // next call relies on that updated value.
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, &attributes, &size, out), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(rt()->GetVariable(u"Setup", &kVendor, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(attributes, kNvBs);
  EXPECT_EQ(out[2], 3);
  // The data size and contents are unchanged, so the differing attributes are what gets this
  // refused.
  EXPECT_EQ(rt()->SetVariable(u"Setup", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 3, data), EFI_INVALID_PARAMETER)
      << "an existing variable keeps its attributes";
  // Runtime access is not valid without boot service access, and it also differs from the stored
  // attributes.
  EXPECT_EQ(rt()->SetVariable(u"Setup", &kVendor, EFI_VARIABLE_RUNTIME_ACCESS, 3, data), EFI_INVALID_PARAMETER);
  // A size of zero deletes the variable, which is why repeating it below gives EFI_NOT_FOUND.
  ASSERT_EQ(rt()->SetVariable(u"Setup", &kVendor, kNvBs, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt()->GetVariable(u"Setup", &kVendor, &attributes, &size, out), EFI_NOT_FOUND);
  EXPECT_EQ(rt()->SetVariable(u"Setup", &kVendor, kNvBs, 0, nullptr), EFI_NOT_FOUND);
}

TEST_F(VariableTest, GetNextVariableNameVisitsEachOnce) {
  UINT8 v = 0;
  rt()->SetVariable(u"B", &kVendor, kNvBs, 1, &v);
  rt()->SetVariable(u"A", &kVendor, kNvBs, 1, &v);
  // An empty name starts the enumeration. Each call replaces name and guid with the variable
  // found, and these tell the next call where to continue.
  CHAR16 name[16] = {0};
  EFI_GUID guid{};
  std::vector<std::u16string> seen;
  for (;;) {
    // Set again each round, because the call overwrites it with the length of the name it
    // returned.
    UINTN size = sizeof name;
    EFI_STATUS s = rt()->GetNextVariableName(&size, name, &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    seen.push_back(name);
  }
  // B was stored first, so this expects name order rather than insertion order. The exact match
  // also requires that a fresh platform has no variables.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"A", u"B"}));
}

TEST_F(VariableTest, NonVolatileVariablesSurviveAFile) {
  std::string path = ::testing::TempDir() + "/vars.json";
  UINT8 v[2] = {0xAA, 0x55};
  rt()->SetVariable(u"Lang", &kVendor, kNvBs, 2, v);
  rt()->SetVariable(u"Volatile", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 2, v);
  std::string error;
  ASSERT_TRUE(platform().Variables().SaveFile(path, &error)) << error;
  // A separate store starts without the platform's variables, so what it finds must have come from
  // the file.
  VariableStore fresh;
  ASSERT_TRUE(fresh.LoadFile(path, &error)) << error;
  auto lang = fresh.Find(u"Lang", kVendor);
  ASSERT_TRUE(lang.has_value());
  EXPECT_EQ(lang->data, (std::vector<uint8_t>{0xAA, 0x55}));
  EXPECT_FALSE(fresh.Find(u"Volatile", kVendor).has_value());
}

using RuntimeTest = PlatformTest;

TEST_F(RuntimeTest, TimeCountsAndResets) {
  EFI_TIME t0, t1;
  ASSERT_EQ(rt()->GetTime(&t0, nullptr), EFI_SUCCESS);
  // Event time counts in units of 100 ns, so this is 30 seconds. It moves the simulated clock
  // without waiting.
  platform().Events().Advance(30 * 10000000ull);
  ASSERT_EQ(rt()->GetTime(&t1, nullptr), EFI_SUCCESS);
  // Minutes are included to allow for a carry: from 10:45 to 11:15 is 675 - 645 = 30.
  EXPECT_EQ((t1.Minute * 60 + t1.Second) - (t0.Minute * 60 + t0.Second), 30);
  UINT32 high1 = 0, high2 = 0;
  rt()->GetNextHighMonotonicCount(&high1);
  rt()->GetNextHighMonotonicCount(&high2);
  EXPECT_EQ(high2, high1 + 1);
  UINT64 count = 0;
  bs()->GetNextMonotonicCount(&count);
  // The upper 32 bits of the full count are the high count last handed out.
  EXPECT_EQ(count >> 32, high2);
  // The reset is recorded and the call returns, so the test can go on to inspect it.
  rt()->ResetSystem(EfiResetCold, EFI_TIMEOUT, 0, nullptr);
  ASSERT_EQ(platform().Resets().size(), 1u);
  EXPECT_EQ(platform().Resets()[0].status, EFI_TIMEOUT);
  EXPECT_TRUE(platform().ResetRequested());
}

TEST_F(RuntimeTest, CalculateCrc32MatchesTheStandardPolynomial) {
  const char text[] = "123456789";
  UINT32 crc = 0;
  // The length 9 leaves out the terminating zero. 0xCBF43926 is the well-known check value of
  // CRC-32 for these nine digits.
  ASSERT_EQ(bs()->CalculateCrc32(text, 9, &crc), EFI_SUCCESS);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(bs()->CalculateCrc32(text, 0, &crc), EFI_INVALID_PARAMETER);
}

using GcdTest = PlatformTest;

TEST_F(GcdTest, MemoryMappedIoWindowsAreAllocatedAlignedAndFreedExactly) {
  EFI_DXE_SERVICES* dxe = platform().DxeServices();
  EFI_HANDLE owner = platform().PlatformImageHandle();
  EFI_PHYSICAL_ADDRESS first = 0, second = 0;
  // The alignment is given as a power of two: 14 means 2^14 = 0x4000, the same as the length.
  // Searching bottom-up therefore places the second window directly after the first.
  ASSERT_EQ(dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 14, 0x4000,
                                     &first, owner, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 14, 0x4000,
                                     &second, owner, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(first % 0x4000, 0u);
  EXPECT_EQ(second, first + 0x4000);
  // Half a window is not a match, and the attempt must leave the window intact for the full free
  // that follows.
  EXPECT_EQ(dxe->FreeMemorySpace(first, 0x2000), EFI_NOT_FOUND);
  EXPECT_EQ(dxe->FreeMemorySpace(first, 0x4000), EFI_SUCCESS);
  EXPECT_EQ(dxe->FreeMemorySpace(first, 0x4000), EFI_NOT_FOUND);
  EXPECT_EQ(dxe->FreeMemorySpace(second, 0x4000), EFI_SUCCESS);
  EXPECT_EQ(platform().Gcd().AllocatedCount(), 0u);
  // This asks for 4 GiB, more than the memory-mapped space can supply, so the search ends without
  // a match.
  EXPECT_EQ(dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 14,
                                     0x100000000ull, &first, owner, nullptr),
            EFI_NOT_FOUND);
}

using MachineTest = PlatformTest;

class EchoPort : public IoDevice {
 public:
  // The result depends on both the stored value and the port, so it shows which port was read.
  uint32_t IoRead(uint16_t port, uint32_t width) override { return last + port; }
  void IoWrite(uint16_t, uint32_t, uint32_t value) override { last = value; }
  uint32_t last = 0;
};

TEST_F(MachineTest, RoutesAndTracesEveryAccess) {
  EchoPort port;
  // Claims ports 0x80 and 0x81 only; the read of 0x90 below falls outside.
  machine().MapIo(0x80, 2, &port);
  // Drops earlier accesses, so the trace can be compared as a whole.
  machine().ClearTrace();
  machine().IoWrite(0x80, 1, 0x1234);  // only the low byte reaches an 8-bit port
  EXPECT_EQ(port.last, 0x34u);
  // The device returns the stored 0x34 plus port 0x81, which is 0xB5.
  EXPECT_EQ(machine().IoRead(0x81, 1), 0xB5u);
  EXPECT_EQ(machine().IoRead(0x90, 2), 0xFFFFu) << "unclaimed ports float high";
  machine().MemWrite(0x40E, 2, 0x9FC0);
  // This read goes past the trace: the expected list has the write to 0x40E but no read of it.
  EXPECT_EQ(machine().LowRead16(0x40E), 0x9FC0);
  // Device 31 lies at 31 << 15 = 0xF8000 in the window, which gives the traced address 0xE00F8000.
  // An absent function reads as all ones.
  EXPECT_EQ(machine().MemRead(PciExpressWindow::Address(0, 31, 0, 0), 4), 0xFFFFFFFFu) << "absent function";
  std::vector<Access> expected = {
      {Space::Io, Dir::Write, 0x80, 1, 0x34},
      {Space::Io, Dir::Read, 0x81, 1, 0xB5},
      {Space::Io, Dir::Read, 0x90, 2, 0xFFFF},
      {Space::Memory, Dir::Write, 0x40E, 2, 0x9FC0},
      {Space::Memory, Dir::Read, 0xE00F8000, 4, 0xFFFFFFFF},
  };
  EXPECT_EQ(machine().Trace(), expected);
}

TEST_F(MachineTest, ConfigurationSpaceHonoursWritableAndClearOnOneMasks) {
  PciFunction& f = machine().Pcie().Own<PciFunction>(0, 27, 0, 0x8086, 0x27D8, 2, 0x040300);
  // After the offset and width come the initial value, the writable bits and the bits cleared by
  // writing 1. Bits in neither mask are read-only.
  f.Define(0x40, 4, 0x0000FF00, 0x000000FF, 0x0000FF00);
  const uint64_t base = PciExpressWindow::Address(0, 27, 0, 0);
  // The device ID fills the upper half of the first register and the vendor ID the lower half.
  EXPECT_EQ(machine().MemRead(base, 4), 0x27D88086u);
  // 0x5A is stored in the low byte. The 0xF in bits 8-11 clears those bits, turning 0xFF00 into
  // 0xF000, and the upper half stays 0 because neither mask covers it.
  machine().MemWrite(base + 0x40, 4, 0xFFFF0F5A);
  EXPECT_EQ(machine().MemRead(base + 0x40, 4), 0x0000F05Au) << "low byte written, bits 8-11 cleared by writing 1";
  machine().MemWrite(base + 0x08, 1, 0x77);
  EXPECT_EQ(machine().MemRead(base + 0x08, 1), 0x02u) << "the revision is read-only";
}

}  // namespace
}  // namespace fwp::testing
