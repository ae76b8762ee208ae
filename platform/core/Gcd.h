// The global coherency domain memory space map behind the DXE services table.
#pragma once

#include <optional>
#include <vector>

#include "efi/DxeServices.h"

namespace fwp {

struct GcdRange {
  EFI_PHYSICAL_ADDRESS base;
  UINT64 length;
  EFI_GCD_MEMORY_TYPE type;
  EFI_HANDLE image;   // owner when allocated, null when free
  EFI_HANDLE device;
  bool allocated;
};

class GcdMemorySpace {
 public:
  EFI_STATUS Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length);
  EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type, UINTN alignmentBits,
                      UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS Free(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const;
  const std::vector<GcdRange>& Ranges() const { return ranges_; }
  size_t AllocatedCount() const;

 private:
  void Split(size_t index, EFI_PHYSICAL_ADDRESS at);
  void Merge();
  std::vector<GcdRange> ranges_;  // sorted, non-overlapping
};

}  // namespace fwp
