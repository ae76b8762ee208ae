// The memory-space map. Ranges are compared through their last byte so that a range ending at
// 2^64 needs no 65-bit arithmetic.
#include "GcdMap.h"

namespace target {
namespace {

// The highest byte address. Bounds are tested as `length - 1 > kMaxAddress - base`, which cannot
// wrap, whereas `base + length` becomes 0 for a range that ends at the top.
constexpr UINT64 kMaxAddress = ~0ull;

// Needs a Length of at least 1, or the subtraction wraps. Add refuses empty ranges and SplitAt
// leaves at least one byte on each side of a cut.
UINT64 LastOf(const GcdEntry& e) { return e.Base + (e.Length - 1); }

bool IsMemoryType(EFI_GCD_MEMORY_TYPE type) {
  return type != EfiGcdMemoryTypeNonExistent && type < EfiGcdMemoryTypeMaximum;
}

}  // namespace

void GcdMap::InsertAt(UINTN index, const GcdEntry& entry) {
  // Shifting from the end down copies each entry before its slot is overwritten. Callers check for
  // a spare slot first.
  for (UINTN i = count_; i > index; --i) entries_[i] = entries_[i - 1];
  entries_[index] = entry;
  ++count_;
}

void GcdMap::RemoveAt(UINTN index) {
  for (UINTN i = index; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  --count_;
}

// Splits entry `index` so that a new entry starts at `at`; false when `at` is not strictly
// inside it (nothing to split) or the map is full.
bool GcdMap::SplitAt(UINTN index, EFI_PHYSICAL_ADDRESS at) {
  GcdEntry& e = entries_[index];
  // This also turns away a cut at 0, which is what `at + length` wraps to when a range ends at
  // 2^64 and nothing lies above it to split off.
  if (at <= e.Base || at > LastOf(e) || count_ >= kCapacity) return false;
  GcdEntry upper = e;
  upper.Base = at;
  // Must be computed before e.Length shrinks, since LastOf(e) depends on it. Cutting
  // 0x1000..0x3FFF at 0x2000 gives the upper part 0x2000 bytes and the lower 0x1000. The upper
  // copy keeps type, owner and allocation state.
  upper.Length = LastOf(e) - at + 1;
  e.Length = at - e.Base;
  InsertAt(index + 1, upper);
  return true;
}

void GcdMap::Merge() {
  for (UINTN i = 0; i + 1 < count_;) {
    GcdEntry& a = entries_[i];
    const GcdEntry& b = entries_[i + 1];
    // Allocated neighbours stay separate even with the same owner. After a join `i` stays put, so
    // the grown entry is tried against its next neighbour too.
    if (!a.Allocated && !b.Allocated && a.Type == b.Type && LastOf(a) + 1 == b.Base) {
      a.Length += b.Length;
      RemoveAt(i + 1);
    } else {
      ++i;
    }
  }
}

EFI_STATUS GcdMap::Add(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  if (length == 0 || !IsMemoryType(type) || length - 1 > kMaxAddress - base) return EFI_INVALID_PARAMETER;
  UINT64 last = base + (length - 1);
  UINTN index = 0;
  for (; index < count_; ++index) {
    const GcdEntry& e = entries_[index];
    if (base <= LastOf(e) && e.Base <= last) return EFI_ACCESS_DENIED;
    // Entries are sorted, so the first one starting past the new range marks the slot where it
    // belongs.
    if (e.Base > last) break;
  }
  if (count_ >= kCapacity) return EFI_OUT_OF_RESOURCES;
  InsertAt(index, GcdEntry{base, length, type, nullptr, nullptr, false});
  Merge();
  return EFI_SUCCESS;
}

// `limit` is inclusive: the last byte may equal it. The `at < e.Base` test catches a top-down
// candidate that was rounded down past the start of its entry.
bool GcdMap::Fits(const GcdEntry& e, EFI_GCD_MEMORY_TYPE type, UINT64 at, UINT64 length, UINT64 limit) const {
  if (e.Allocated || e.Type != type || at < e.Base) return false;
  UINT64 last = LastOf(e);
  return at <= last && length - 1 <= last - at && at <= limit && length - 1 <= limit - at;
}

EFI_STATUS GcdMap::Allocate(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type, UINTN alignmentBits,
                            UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device) {
  if (base == nullptr || length == 0 || image == nullptr || allocateType >= EfiGcdMaxAllocateType ||
      !IsMemoryType(type) || alignmentBits >= 64) {
    return EFI_INVALID_PARAMETER;
  }
  // 12 bits give 0xFFF, and 0 bits give 0, which accepts any address. 64 is refused above because
  // that shift is undefined.
  const UINT64 mask = (1ull << alignmentBits) - 1;
  const bool bounded = allocateType == EfiGcdAllocateMaxAddressSearchBottomUp ||
                       allocateType == EfiGcdAllocateMaxAddressSearchTopDown;
  const UINT64 limit = bounded ? *base : kMaxAddress;

  bool found = false;
  UINTN index = 0;
  UINT64 at = 0;
  if (allocateType == EfiGcdAllocateAddress) {
    at = *base;
    if ((at & mask) != 0) return EFI_NOT_FOUND;
    for (index = 0; index < count_ && !found; ++index) found = Fits(entries_[index], type, at, length, limit);
  } else if (allocateType == EfiGcdAllocateAnySearchTopDown || allocateType == EfiGcdAllocateMaxAddressSearchTopDown) {
    for (index = count_; index > 0 && !found;) {
      const GcdEntry& e = entries_[--index];
      UINT64 highest = LastOf(e) < limit ? LastOf(e) : limit;
      // Skips entries that start above the limit or are too short below it, so the next
      // subtraction cannot wrap.
      if (highest < e.Base || highest - e.Base < length - 1) continue;
      // For an entry 0x1000..0x8FFF, length 0x1800 and 12 bits: 0x8FFF - 0x17FF = 0x7800, rounded
      // down to 0x7000.
      at = (highest - (length - 1)) & ~mask;
      found = Fits(e, type, at, length, limit);
      if (found) ++index;  // the loop's decrement is undone below
    }
  } else {
    for (index = 0; index < count_ && !found; ++index) {
      const GcdEntry& e = entries_[index];
      // Rounding such a base up would wrap to a low address.
      if (e.Base > kMaxAddress - mask) continue;
      at = (e.Base + mask) & ~mask;
      found = Fits(e, type, at, length, limit);
    }
  }
  if (!found) return EFI_NOT_FOUND;
  --index;  // every search leaves `index` one past the entry that fits

  // Up to two new entries: the free space below and above the allocation.
  if (count_ + 2 > kCapacity) return EFI_OUT_OF_RESOURCES;
  // When free space remains below, the allocation starts the new upper entry, so `index` follows
  // it. The room check above ensures neither split fails for lack of a slot.
  if (SplitAt(index, at)) ++index;
  SplitAt(index, at + length);
  GcdEntry& chosen = entries_[index];
  chosen.Allocated = true;
  chosen.Image = image;
  chosen.Device = device;
  *base = at;
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::Free(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  if (length == 0 || length - 1 > kMaxAddress - base) return EFI_INVALID_PARAMETER;
  for (UINTN index = 0; index < count_; ++index) {
    const GcdEntry& e = entries_[index];
    // The range must fit in a single allocated entry; one that spans two allocations matches
    // neither.
    if (!e.Allocated || base < e.Base || base > LastOf(e) || length - 1 > LastOf(e) - base) continue;
    if (count_ + 2 > kCapacity) return EFI_OUT_OF_RESOURCES;
    // Cutting off both sides first leaves their owner in place, so only the middle piece is
    // released.
    if (SplitAt(index, base)) ++index;
    SplitAt(index, base + length);
    GcdEntry& freed = entries_[index];
    freed.Allocated = false;
    freed.Image = nullptr;
    freed.Device = nullptr;
    // Runs after the piece is marked free, because Merge joins only free entries.
    Merge();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GcdMap::Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const {
  if (descriptor == nullptr) return EFI_INVALID_PARAMETER;
  for (UINTN i = 0; i < count_; ++i) {
    const GcdEntry& e = entries_[i];
    if (address >= e.Base && address <= LastOf(e)) {
      *descriptor = EFI_GCD_MEMORY_SPACE_DESCRIPTOR{e.Base, e.Length, 0, 0, e.Type, e.Image, e.Device};
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

UINTN GcdMap::AllocatedCount() const {
  UINTN n = 0;
  for (UINTN i = 0; i < count_; ++i) n += entries_[i].Allocated ? 1 : 0;
  return n;
}

UINT64 GcdMap::AllocatedBy(EFI_HANDLE image) const {
  UINT64 total = 0;
  for (UINTN i = 0; i < count_; ++i) {
    if (entries_[i].Allocated && entries_[i].Image == image) total += entries_[i].Length;
  }
  return total;
}

}  // namespace target
