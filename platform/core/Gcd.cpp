/*
 * Tracks an address space as a sorted list of ranges, each free or owned by an image. Allocate
 * picks an address by the requested search, then cuts the containing range so that the allocation
 * has an entry of its own. Free looks for that exact entry and joins free neighbours of the same
 * type again.
 */
#include "platform/core/Gcd.h"

#include <algorithm>

namespace fwp {

EFI_STATUS GcdMemorySpace::Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  if (length == 0 || type == EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  for (const GcdRange& r : ranges_) {
    // Ranges are half open, so one ending at 0x2000 and one starting there do not overlap.
    if (base < r.base + r.length && r.base < base + length) return EFI_ACCESS_DENIED;
  }
  ranges_.push_back({base, length, type, nullptr, nullptr, false});
  std::sort(ranges_.begin(), ranges_.end(), [](auto& a, auto& b) { return a.base < b.base; });
  return EFI_SUCCESS;
}

// A cut at or outside the edges does nothing, which lets Allocate call this without checking for
// an exact fit.
void GcdMemorySpace::Split(size_t index, EFI_PHYSICAL_ADDRESS at) {
  GcdRange& r = ranges_[index];
  if (at <= r.base || at >= r.base + r.length) return;
  GcdRange upper = r;
  upper.base = at;
  upper.length = r.base + r.length - at;
  // The insert below can reallocate the vector, so r must be updated before it and not used after.
  r.length = at - r.base;
  ranges_.insert(ranges_.begin() + static_cast<long>(index) + 1, upper);
}

void GcdMemorySpace::Merge() {
  for (size_t i = 0; i + 1 < ranges_.size();) {
    GcdRange& a = ranges_[i];
    GcdRange& b = ranges_[i + 1];
    if (!a.allocated && !b.allocated && a.type == b.type && a.base + a.length == b.base) {
      a.length += b.length;
      // The index stays put after a join, so a run of three free ranges collapses into one.
      ranges_.erase(ranges_.begin() + static_cast<long>(i) + 1);
    } else {
      ++i;
    }
  }
}

EFI_STATUS GcdMemorySpace::Allocate(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type,
                                    UINTN alignmentBits, UINT64 length, EFI_PHYSICAL_ADDRESS* base,
                                    EFI_HANDLE image, EFI_HANDLE device) {
  if (base == nullptr || length == 0 || image == nullptr || allocateType >= EfiGcdMaxAllocateType ||
      type == EfiGcdMemoryTypeNonExistent || type >= EfiGcdMemoryTypeMaximum || alignmentBits >= 64) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 alignment = 1ull << alignmentBits;
  // For the max-address searches *base is the highest address the allocation may touch, inclusive.
  const UINT64 limit = (allocateType == EfiGcdAllocateMaxAddressSearchBottomUp ||
                        allocateType == EfiGcdAllocateMaxAddressSearchTopDown)
                           ? *base
                           : UINT64_MAX;
  auto fits = [&](const GcdRange& r, UINT64 at) {
    return !r.allocated && r.type == type && at >= r.base && at + length <= r.base + r.length && at + length - 1 <= limit;
  };
  std::optional<UINT64> chosen;
  if (allocateType == EfiGcdAllocateAddress) {
    if ((*base & (alignment - 1)) != 0) return EFI_NOT_FOUND;
    for (const GcdRange& r : ranges_) {
      if (fits(r, *base)) chosen = *base;
    }
  } else if (allocateType == EfiGcdAllocateAnySearchTopDown || allocateType == EfiGcdAllocateMaxAddressSearchTopDown) {
    for (auto it = ranges_.rbegin(); it != ranges_.rend() && !chosen; ++it) {
      if (it->length < length) continue;
      // The inclusive limit becomes an exclusive end; the UINT64_MAX case is kept apart because
      // adding 1 would wrap to 0. For a range 0x1000 to 0x5000, length 0x1000 and limit 0x3FFF,
      // top is 0x4000 and a page-aligned result is 0x3000.
      UINT64 top = std::min<UINT64>(it->base + it->length, limit == UINT64_MAX ? UINT64_MAX : limit + 1);
      if (top < it->base + length) continue;
      UINT64 at = (top - length) & ~(alignment - 1);
      // Rounding down may have moved the address below the range, and the type is still unchecked,
      // so fits decides.
      if (fits(*it, at)) chosen = at;
    }
  } else {
    for (const GcdRange& r : ranges_) {
      UINT64 at = (r.base + alignment - 1) & ~(alignment - 1);
      if (fits(r, at)) {
        chosen = at;
        break;
      }
    }
  }
  if (!chosen) return EFI_NOT_FOUND;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    if (fits(ranges_[i], *chosen)) {
      Split(i, *chosen);
      // If the first cut split the range, the wanted piece is the new entry after it. Taking
      // 0x4000 at 0x8000 from 0 to 0x10000 leaves free pieces on both sides.
      size_t at = ranges_[i].base == *chosen ? i : i + 1;
      Split(at, *chosen + length);
      ranges_[at].allocated = true;
      ranges_[at].image = image;
      ranges_[at].device = device;
      *base = *chosen;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GcdMemorySpace::Free(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  if (length == 0) return EFI_INVALID_PARAMETER;
  for (GcdRange& r : ranges_) {
    // Only a whole allocation can be freed; a part of one, or an address inside it, is not found.
    if (r.allocated && r.base == base && r.length == length) {
      r.allocated = false;
      r.image = nullptr;
      r.device = nullptr;
      // Merge erases entries, so the loop must not continue after it.
      Merge();
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GcdMemorySpace::Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* d) const {
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  for (const GcdRange& r : ranges_) {
    if (address >= r.base && address < r.base + r.length) {
      *d = {r.base, r.length, 0, 0, r.type, r.image, r.device};
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

size_t GcdMemorySpace::AllocatedCount() const {
  return static_cast<size_t>(std::count_if(ranges_.begin(), ranges_.end(), [](auto& r) { return r.allocated; }));
}

}  // namespace fwp
