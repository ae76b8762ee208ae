// The memory-space map behind the test application's DXE services table: a fixed array of
// non-overlapping ranges, each free or allocated to an image, kept sorted by base address.
#pragma once

#include "efi/DxeServices.h"

namespace target {

struct GcdEntry {
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Length;
  EFI_GCD_MEMORY_TYPE Type;
  EFI_HANDLE Image;   // owner while allocated
  EFI_HANDLE Device;
  bool Allocated;
};

class GcdMap {
 public:
  static constexpr UINTN kCapacity = 32;

  // Adds free space of `type`. EFI_INVALID_PARAMETER for a zero length, a range that wraps past
  // 2^64 or a type that is not a memory type; EFI_ACCESS_DENIED when it overlaps a known range;
  // EFI_OUT_OF_RESOURCES when the map is full.
  EFI_STATUS Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length);
  // The DXE services' AllocateMemorySpace: every allocation type, alignment as a power of two
  // (bits), the bound in *base for the max-address types and the address itself for
  // EfiGcdAllocateAddress. EFI_NOT_FOUND when no free range of the type can hold it.
  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type, UINTN alignmentBits,
                      UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device);
  // Frees [base, base + length), which must lie inside one allocated range (EFI_NOT_FOUND
  // otherwise); the rest of that range stays allocated. Adjacent free ranges are joined.
  EFI_STATUS Free(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const;

  UINTN Count() const { return count_; }
  const GcdEntry& At(UINTN index) const { return entries_[index]; }
  UINTN AllocatedCount() const;
  // Allocated bytes owned by `image`.
  UINT64 AllocatedBy(EFI_HANDLE image) const;

 private:
  bool SplitAt(UINTN index, EFI_PHYSICAL_ADDRESS at);
  void InsertAt(UINTN index, const GcdEntry& entry);
  void RemoveAt(UINTN index);
  void Merge();
  bool Fits(const GcdEntry& e, EFI_GCD_MEMORY_TYPE type, UINT64 at, UINT64 length, UINT64 limit) const;

  GcdEntry entries_[kCapacity] = {};
  UINTN count_ = 0;
};

}  // namespace target
