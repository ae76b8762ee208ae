#include "platform/core/Memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace fwp {

MemoryManager::~MemoryManager() {
  for (auto& [address, block] : blocks_) {
    if (block.pages) {
      munmap(reinterpret_cast<void*>(address), block.size);
    } else {
      std::free(reinterpret_cast<void*>(address));
    }
  }
}

bool MemoryManager::IsValidType(EFI_MEMORY_TYPE type) {
  return type < EfiMaxMemoryType || static_cast<UINT32>(type) >= 0x80000000u;
}

EFI_STATUS MemoryManager::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer, const std::string& owner) {
  if (buffer == nullptr || !IsValidType(type) || type == EfiConventionalMemory) return EFI_INVALID_PARAMETER;
  if (faults_.TakePoolFault()) return EFI_OUT_OF_RESOURCES;
  if (size > 0x7FFFFFF0u) return EFI_OUT_OF_RESOURCES;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size + kGuardBytes));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(block, kFreshFill, size);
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
  if (buffer == nullptr || it == blocks_.end() || it->second.pages) {
    ++badFrees_;
    return EFI_INVALID_PARAMETER;
  }
  if (!GuardIntact(it->second)) ++guardViolations_;
  std::memset(buffer, 0xDF, it->second.size);  // poison: use after free shows up as garbage
  std::free(buffer);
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
  void* block = MAP_FAILED;
  if (allocateType == AllocateAddress) {
    if ((*memory & (EFI_PAGE_SIZE - 1)) != 0) return EFI_NOT_FOUND;
    if (*memory < 0x100000u || *memory + bytes > 0x100000000ull) return EFI_NOT_FOUND;
    block = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(*memory)), bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (block == MAP_FAILED || reinterpret_cast<uintptr_t>(block) != *memory) {
      if (block != MAP_FAILED) munmap(block, bytes);
      return EFI_NOT_FOUND;
    }
  } else {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return EFI_OUT_OF_RESOURCES;
    uint64_t end = reinterpret_cast<uintptr_t>(block) + static_cast<uint64_t>(bytes) - 1;
    if (allocateType == AllocateMaxAddress && end > *memory) {
      munmap(block, bytes);
      return EFI_NOT_FOUND;
    }
  }
  std::memset(block, kFreshFill, bytes);
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  blocks_[address] = {address, bytes, type, true, owner, ++serial_};
  ++mapKey_;
  *memory = address;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryManager::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto it = blocks_.find(static_cast<uintptr_t>(memory));
  if (it == blocks_.end() || !it->second.pages) return EFI_NOT_FOUND;
  if (it->second.size != static_cast<size_t>(pages) * EFI_PAGE_SIZE) return EFI_INVALID_PARAMETER;
  munmap(reinterpret_cast<void*>(it->first), it->second.size);
  blocks_.erase(it);
  ++mapKey_;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryManager::GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey,
                                       UINTN* descriptorSize, UINT32* descriptorVersion) {
  if (mapSize == nullptr) return EFI_INVALID_PARAMETER;
  size_t count = 0;
  for (auto& [address, block] : blocks_) count += block.pages ? 1 : 0;
  UINTN needed = static_cast<UINTN>(count * sizeof(EFI_MEMORY_DESCRIPTOR));
  if (descriptorSize != nullptr) *descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  if (descriptorVersion != nullptr) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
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
    if (!block.pages && !GuardIntact(block)) ++n;
  }
  return n;
}

}  // namespace fwp
