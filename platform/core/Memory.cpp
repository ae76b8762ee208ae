/*
 * Hands out pool and page blocks from one fixed arena and keeps a record of each live one. Take
 * carves a block out of the free ranges and Give returns it, while blocks_ holds the matching
 * record; the two maps must change together. Pool blocks also get a guard area that is checked
 * when they are freed and on request. Successful allocations and frees change the map key, pool
 * ones included.
 */
#include "platform/core/Memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fwp {
namespace {
constexpr size_t kPoolAlign = 16;
// Room for the guard is added before rounding up to 16: 20 bytes take 48, and 0 bytes still take
// 16, so an empty block has its own address. FreePool must compute the same figure to return the
// whole chunk.
size_t PoolChunk(size_t size) { return (size + MemoryManager::kGuardBytes + kPoolAlign - 1) & ~(kPoolAlign - 1); }
}  // namespace

MemoryManager::MemoryManager(FaultInjector& faults) : faults_(faults) {
  // MAP_FIXED_NOREPLACE makes the call fail if something already occupies the range, where
  // MAP_FIXED would silently replace it.
  void* arena = mmap(reinterpret_cast<void*>(kRamBase), kRamSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // Kernels that do not know the flag treat the address as a hint and may map elsewhere, hence the
  // comparison with the address and the EEXIST text.
  if (arena != reinterpret_cast<void*>(kRamBase)) {
    std::fprintf(stderr, "fw platform: cannot map the system memory arena at 0x%08zX (%s)\n",
                 static_cast<size_t>(kRamBase), std::strerror(arena == MAP_FAILED ? errno : EEXIST));
    std::abort();
  }
  free_[kRamBase] = kRamSize;
}

MemoryManager::~MemoryManager() { munmap(reinterpret_cast<void*>(kRamBase), kRamSize); }

uintptr_t MemoryManager::Take(size_t size, size_t align, uint64_t limit, std::optional<uintptr_t> at) {
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const uintptr_t start = it->first;
    const size_t length = it->second;
    uintptr_t chosen = at ? *at : (start + align - 1) & ~(uintptr_t{align} - 1);
    // The checks subtract instead of adding, so that a large size cannot wrap the sum.
    if (chosen < start || chosen - start > length || length - (chosen - start) < size) {
      // Free ranges are in address order, so once one starts beyond the wanted address no later
      // one can hold it.
      if (at && *at < start) return 0;
      continue;
    }
    if (uint64_t{chosen} + size - 1 > limit) return 0;  // ranges are in address order
    free_.erase(it);
    // What is left on either side goes back as free. A page from 0x3000 bytes at 0x10000030 lands
    // at 0x10001000, leaving 0xFD0 bytes before it and 0x1030 after.
    if (chosen > start) free_[start] = chosen - start;
    const size_t tail = length - (chosen - start) - size;
    if (tail > 0) free_[chosen + size] = tail;
    return chosen;
  }
  return 0;
}

// Joins the range with a free neighbour on either side, so no two entries in free_ ever touch and
// large requests can be met again.
void MemoryManager::Give(uintptr_t address, size_t size) {
  auto next = free_.lower_bound(address);
  if (next != free_.end() && address + size == next->first) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == address) {
      previous->second += size;
      return;
    }
  }
  free_[address] = size;
}

bool MemoryManager::IsValidType(EFI_MEMORY_TYPE type) {
  // Besides the standard types, this accepts the upper half of the 32-bit range, which UEFI leaves
  // to OS loaders.
  return type < EfiMaxMemoryType || static_cast<UINT32>(type) >= 0x80000000u;
}

EFI_STATUS MemoryManager::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer, const std::string& owner) {
  if (buffer == nullptr || !IsValidType(type) || type == EfiConventionalMemory) return EFI_INVALID_PARAMETER;
  // Faults are counted after the parameter checks, so a rejected call does not use up an injected
  // failure.
  if (faults_.TakePoolFault()) return EFI_OUT_OF_RESOURCES;
  if (size > 0x7FFFFFF0u) return EFI_OUT_OF_RESOURCES;
  uint8_t* block = reinterpret_cast<uint8_t*>(Take(PoolChunk(size), kPoolAlign, UINT64_MAX));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, kFreshFill, size);
  // The guard begins right after the requested size, not the rounded one, so an overrun of a
  // single byte shows.
  std::memset(block + size, kGuardFill, kGuardBytes);
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  blocks_[address] = {address, size, type, false, owner, ++serial_};
  ++mapKey_;
  *buffer = block;
  return EFI_SUCCESS;
}

bool MemoryManager::GuardIntact(const Allocation& a) const {
  const uint8_t* guard = reinterpret_cast<const uint8_t*>(a.address) + a.size;
  for (size_t i = 0; i < kGuardBytes; ++i) {
    if (guard[i] != kGuardFill) return false;
  }
  return true;
}

EFI_STATUS MemoryManager::FreePool(VOID* buffer) {
  auto it = blocks_.find(reinterpret_cast<uintptr_t>(buffer));
  // Null, an address inside a block and a page block are all refused and counted as bad frees.
  if (buffer == nullptr || it == blocks_.end() || it->second.pages) {
    ++badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  // The guard must be read while the record and the chunk still belong to this block.
  if (!GuardIntact(it->second)) ++guardViolations_;
  std::memset(buffer, 0xDF, it->second.size);  // poison: use after free shows up as garbage
  Give(it->first, PoolChunk(it->second.size));
  blocks_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryManager::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                                        EFI_PHYSICAL_ADDRESS* memory, const std::string& owner) {
  if (memory == nullptr || allocateType >= MaxAllocateType || !IsValidType(type) || type == EfiConventionalMemory) {
    return EFI_INVALID_PARAMETER;
  }
  if (faults_.TakePageFault()) return EFI_OUT_OF_RESOURCES;
  if (pages == 0 || pages > 0x40000u) return EFI_OUT_OF_RESOURCES;
  size_t bytes = static_cast<size_t>(pages) * EFI_PAGE_SIZE;
  uintptr_t block = 0;
  if (allocateType == AllocateAddress) {
    if ((*memory & (EFI_PAGE_SIZE - 1)) != 0) return EFI_NOT_FOUND;
    // The whole request must lie inside the arena, not just its start.
    if (*memory < kRamBase || *memory + bytes > uint64_t{kRamBase} + kRamSize) return EFI_NOT_FOUND;
    block = Take(bytes, EFI_PAGE_SIZE, UINT64_MAX, static_cast<uintptr_t>(*memory));
    if (block == 0) return EFI_NOT_FOUND;
  } else {
    // For AllocateMaxAddress the incoming *memory is the highest address the block may reach,
    // inclusive.
    block = Take(bytes, EFI_PAGE_SIZE, allocateType == AllocateMaxAddress ? *memory : UINT64_MAX);
    if (block == 0) return allocateType == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  std::memset(reinterpret_cast<void*>(block), kFreshFill, bytes);
  uintptr_t address = block;
  blocks_[address] = {address, bytes, type, true, owner, ++serial_};
  ++mapKey_;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryManager::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = blocks_.find(static_cast<uintptr_t>(memory));
  if (it == blocks_.end() || !it->second.pages) return EFI_NOT_FOUND;
  // Pages are freed only as the whole block they were allocated in; a partial count is refused.
  if (it->second.size != static_cast<size_t>(pages) * EFI_PAGE_SIZE) return EFI_INVALID_PARAMETER;
  // Hand the pages back to the host; they read as fresh fill again when next given out.
  madvise(reinterpret_cast<void*>(it->first), it->second.size, MADV_DONTNEED);
  Give(it->first, it->second.size);
  blocks_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryManager::GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey,
                                       UINTN* descriptorSize, UINT32* descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  size_t count = 0;
  // Only page blocks are listed; pool blocks and free ranges do not appear in the map.
  for (auto& [address, block] : blocks_) count += block.pages ? 1 : 0;
  UINTN needed = static_cast<UINTN>(count * sizeof(EFI_MEMORY_DESCRIPTOR));
  if (descriptorSize != nullptr) *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorVersion != nullptr) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  // Callers can pass a size of 0 to learn the space needed. The descriptor size and version are
  // already filled in by then.
  if (*mapSize < needed) {
    *mapSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  size_t i = 0;
  for (auto& [address, block] : blocks_) {
    if (!block.pages) continue;
    map[i++] = {block.type, address, 0, block.size / EFI_PAGE_SIZE, 0};
  }
  *mapSize = needed;
  if (mapKey != nullptr) *mapKey = mapKey_;
  return EFI_SUCCESS;
}

size_t MemoryManager::OutstandingPoolCount() const {
  size_t n = 0;
  for (auto& [address, block] : blocks_) n += block.pages ? 0 : 1;
  return n;
}

size_t MemoryManager::OutstandingPoolBytes() const {
  size_t n = 0;
  for (auto& [address, block] : blocks_) n += block.pages ? 0 : block.size;
  return n;
}

size_t MemoryManager::OutstandingPages() const {
  size_t n = 0;
  for (auto& [address, block] : blocks_) n += block.pages ? block.size / EFI_PAGE_SIZE : 0;
  return n;
}

size_t MemoryManager::OutstandingPoolCount(EFI_MEMORY_TYPE type) const {
  size_t n = 0;
  for (auto& [address, block] : blocks_) n += (!block.pages && block.type == type) ? 1 : 0;
  return n;
}

size_t MemoryManager::OutstandingPages(EFI_MEMORY_TYPE type) const {
  size_t n = 0;
  for (auto& [address, block] : blocks_) n += (block.pages && block.type == type) ? block.size / EFI_PAGE_SIZE : 0;
  return n;
}

std::vector<Allocation> MemoryManager::Outstanding() const {
  std::vector<Allocation> out;
  for (auto& [address, block] : blocks_) out.push_back(block);
  return out;
}

// Steps back from the first block above the address to the only one that could contain it. For a
// block at 0x1000 of 0x20 bytes, 0x101F is found and 0x1020 is not; guard bytes do not count as
// inside.
const Allocation* MemoryManager::Find(const void* address) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = blocks_.upper_bound(a);
  if (it == blocks_.begin()) return nullptr;
  --it;
  if (a >= it->first && a < it->first + it->second.size) return &it->second;
  return nullptr;
}

size_t MemoryManager::GuardViolations() const {
  size_t n = guardViolations_;
  for (auto& [address, block] : blocks_) {
    // Damage in live blocks is counted afresh on each call and not stored, so FreePool can later
    // record the same block without counting it twice.
    if (!block.pages && !GuardIntact(block)) ++n;
  }
  return n;
}

}  // namespace fwp
