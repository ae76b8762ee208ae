// The physical address space as a PC's bus has it: device windows, low memory and the RAM the
// platform gives out are claimed; any other address reads all ones, drops writes and is recorded
// as unclaimed, and is never taken for a host pointer. The RAM lies at fixed addresses, so the
// same allocations land at the same addresses in every run.
#include <gtest/gtest.h>

#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

using PhysicalRoutingTest = PlatformTest;

TEST_F(PhysicalRoutingTest, AnUnclaimedAddressReadsAllOnesAndDropsWrites) {
  constexpr uint64_t kNowhere = 0xC0000008;  // in the MMIO range, no window mapped
  struct Case {
    uint32_t width;
    uint32_t ones;
  };
  for (const Case& c : {Case{1, 0xFF}, Case{2, 0xFFFF}, Case{4, 0xFFFFFFFF}}) {
    machine().ClearTrace();
    machine().MemWrite(kNowhere, c.width, 0x12345678);
    EXPECT_EQ(machine().MemRead(kNowhere, c.width), c.ones) << "width " << c.width;
    ASSERT_EQ(machine().Trace().size(), 2u);
    for (const Access& a : machine().Trace()) EXPECT_TRUE(a.unclaimed);
  }
  ASSERT_EQ(machine().UnclaimedMemory().size(), 6u);
  EXPECT_EQ(machine().UnclaimedMemory()[0], (Access{Space::Memory, Dir::Write, kNowhere, 1, 0x78, true}));
}

TEST_F(PhysicalRoutingTest, HostMemoryThePlatformDidNotGiveOutIsNotReached) {
  volatile uint32_t local = 0x11111111;
  const uint64_t address = reinterpret_cast<uintptr_t>(&local);
  ASSERT_FALSE(machine().IsRam(address, 4));
  machine().MemWrite(address, 4, 0x22222222);
  EXPECT_EQ(local, 0x11111111u);
  EXPECT_EQ(machine().MemRead(address, 4), 0xFFFFFFFFu);
  EXPECT_EQ(machine().UnclaimedMemory().size(), 2u);
}

TEST_F(PhysicalRoutingTest, PoolAndPagesAreRamAndClaimed) {
  VOID* pool = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, &pool), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS page = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_SUCCESS);
  const uint64_t poolAddress = reinterpret_cast<uintptr_t>(pool);
  for (uint64_t a : {poolAddress, page}) {
    EXPECT_GE(a, MemoryManager::kRamBase);
    EXPECT_LT(a, uint64_t{MemoryManager::kRamBase} + MemoryManager::kRamSize);
    machine().MemWrite(a, 4, 0xA5A55A5A);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(a)), 0xA5A55A5Au) << "identity-mapped";
    EXPECT_EQ(machine().MemRead(a, 4), 0xA5A55A5Au);
  }
  EXPECT_TRUE(machine().UnclaimedMemory().empty());
  bs()->FreePool(pool);
  bs()->FreePages(page, 1);
}

// The addresses a fixed sequence of allocations and frees gives, on a platform of its own.
std::vector<uint64_t> AllocationAddresses() {
  Platform platform;
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  std::vector<uint64_t> out;
  VOID* a = nullptr;
  VOID* b = nullptr;
  bs->AllocatePool(EfiBootServicesData, 100, &a);
  bs->AllocatePool(EfiACPIMemoryNVS, 3, &b);
  bs->FreePool(a);
  EFI_PHYSICAL_ADDRESS pages = 0xFFFFFFFF;
  bs->AllocatePages(AllocateMaxAddress, EfiACPIReclaimMemory, 3, &pages);
  VOID* c = nullptr;
  bs->AllocatePool(EfiBootServicesData, 40, &c);
  for (VOID* p : {a, b, c}) out.push_back(reinterpret_cast<uintptr_t>(p));
  out.push_back(pages);
  return out;
}

TEST(FixedRamAddresses, TheSameAllocationsGiveTheSameAddressesOnAFreshPlatform) {
  const std::vector<uint64_t> first = AllocationAddresses();
  EXPECT_EQ(AllocationAddresses(), first);
  EXPECT_EQ(first[0], MemoryManager::kRamBase) << "the first block is at the bottom of the RAM";
  EXPECT_EQ(first[2], first[0]) << "a freed block is given out again";
}

TEST_F(PhysicalRoutingTest, PagesAtAnAddressComeFromFreeRamOnly) {
  EFI_PHYSICAL_ADDRESS wanted = MemoryManager::kRamBase + 0x100000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &wanted), EFI_SUCCESS);
  EXPECT_EQ(wanted, MemoryManager::kRamBase + 0x100000);
  EFI_PHYSICAL_ADDRESS again = MemoryManager::kRamBase + 0x101000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &again), EFI_NOT_FOUND) << "taken";
  EFI_PHYSICAL_ADDRESS outside = 0xC0000000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &outside), EFI_NOT_FOUND) << "not RAM";
  EXPECT_EQ(bs()->FreePages(wanted, 2), EFI_SUCCESS);
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &again), EFI_SUCCESS) << "free again";
  bs()->FreePages(again, 1);
}

}  // namespace
}  // namespace fwp::testing

namespace fwp::testing {
namespace {

TEST(MachineTrace, StopsGrowingAtItsLimitAndCountsWhatItDropped) {
  Machine machine;
  for (size_t i = 0; i < Machine::kTraceLimit + 3; ++i) machine.IoRead(0x80, 1);
  EXPECT_EQ(machine.Trace().size(), Machine::kTraceLimit);
  EXPECT_EQ(machine.TraceDropped(), 3u);
  machine.ClearTrace();
  machine.IoRead(0x80, 1);
  EXPECT_EQ(machine.Trace().size(), 1u);
}

}  // namespace
}  // namespace fwp::testing
