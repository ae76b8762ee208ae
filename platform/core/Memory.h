// Pool and page memory of the hosted core. All of it comes from one arena of host memory mapped
// at a fixed address, so that the simulated physical address of a block is its host address and
// is the same on every run (the same calls give the same addresses). Every block is accounted,
// so tests can assert that a driver's lifecycle leaks nothing; pool blocks carry guard bytes that
// reveal overruns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/core/Faults.h"

namespace fwp {

struct Allocation {
  uintptr_t address;
  size_t size;  // bytes for pool, pages * 4096 for pages
  EFI_MEMORY_TYPE type;
  bool pages;
  std::string owner;  // image that was running when it was allocated ("platform" otherwise)
  uint64_t serial;
};

class MemoryManager {
 public:
  // The arena: the system memory the platform gives out, identity-mapped.
  static constexpr uintptr_t kRamBase = 0x10000000;
  // The fuzz build's address sanitizer maps its shadow from one page below 0x20000000, so that
  // build gives the arena a megabyte less (FW_RAM_SIZE).
#ifdef FW_RAM_SIZE
  static constexpr size_t kRamSize = FW_RAM_SIZE;
#else
  static constexpr size_t kRamSize = 0x10000000;
#endif

  explicit MemoryManager(FaultInjector& faults);
  ~MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer, const std::string& owner);
  EFI_STATUS FreePool(VOID* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory, const std::string& owner);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                          UINT32* descriptorVersion);

  // Accounting.
  size_t OutstandingPoolCount() const;
  size_t OutstandingPoolBytes() const;
  size_t OutstandingPages() const;
  size_t OutstandingPoolCount(EFI_MEMORY_TYPE type) const;
  size_t OutstandingPages(EFI_MEMORY_TYPE type) const;
  std::vector<Allocation> Outstanding() const;
  const Allocation* Find(const void* address) const;  // the block containing address, if any
  // Overruns seen at FreePool, plus any found now in live pool blocks.
  size_t GuardViolations() const;
  size_t BadFrees() const { return badFrees_; }

  static constexpr size_t kGuardBytes = 16;
  static constexpr uint8_t kGuardFill = 0xFD;
  static constexpr uint8_t kFreshFill = 0xAF;  // new memory is never zero by accident

 private:
  bool GuardIntact(const Allocation& a) const;
  static bool IsValidType(EFI_MEMORY_TYPE type);
  // First fit over the free ranges of the arena: `size` bytes at a multiple of `align` wholly
  // below `limit`, or exactly at `at` when given. 0 when nothing fits.
  uintptr_t Take(size_t size, size_t align, uint64_t limit, std::optional<uintptr_t> at = std::nullopt);
  void Give(uintptr_t address, size_t size);

  FaultInjector& faults_;
  std::map<uintptr_t, Allocation> blocks_;
  std::map<uintptr_t, size_t> free_;  // free ranges of the arena: start -> bytes
  uint64_t serial_ = 0;
  size_t guardViolations_ = 0;
  size_t badFrees_ = 0;
  UINTN mapKey_ = 1;
};

}  // namespace fwp
