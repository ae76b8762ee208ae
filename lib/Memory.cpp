// Byte copy and compare, GUID comparison.
#include "lib/DriverSupportLib.h"

BOOLEAN GuidEqual(const EFI_GUID* a, const EFI_GUID* b) {
  const UINT8* x = reinterpret_cast<const UINT8*>(a);
  const UINT8* y = reinterpret_cast<const UINT8*>(b);
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i) {
    if (x[i] != y[i]) return FALSE;
  }
  return TRUE;
}

namespace {

inline UINT32 Load32(const UINT8* p) {
  UINT32 word;
  __builtin_memcpy(&word, p, 4);
  return word;
}
inline void Store32(UINT8* p, UINT32 word) { __builtin_memcpy(p, &word, 4); }

// Copies at most 16 bytes, every load before the first store, so the ranges may overlap in
// either direction. The words (or bytes) at both ends may overlap each other; between them
// they cover every byte.
inline void MoveShort(UINT8* d, const UINT8* s, UINTN n) {
  if (n >= 8) {
    UINT32 a = Load32(s), b = Load32(s + 4), c = Load32(s + n - 8), e = Load32(s + n - 4);
    Store32(d, a);
    Store32(d + 4, b);
    Store32(d + n - 8, c);
    Store32(d + n - 4, e);
  } else if (n >= 4) {
    UINT32 a = Load32(s), b = Load32(s + n - 4);
    Store32(d, a);
    Store32(d + n - 4, b);
  } else if (n != 0) {
    UINT8 a = s[0], b = s[n >> 1], c = s[n - 1];
    d[0] = a;
    d[n >> 1] = b;
    d[n - 1] = c;
  }
}

// Below this length word moves take less time than a string move needs to start.
constexpr UINTN kStringMoveMinimum = 384;
// A backward copy whose ranges lie at least this far apart moves whole gaps with string moves.
constexpr UINTN kBackwardChunkMinimum = 128;

// Forward copy, correct when the ranges do not overlap or the destination lies below the
// source: every byte is read before any store reaches it. Long copies align the destination,
// then move the words with a string move (rep movsd, which touches no MMX or SSE state) and the
// last bytes one by one; short ones move words, 16 bytes a step.
void MoveForward(UINT8* d, const UINT8* s, UINTN n) {
  if (n >= kStringMoveMinimum) {
    for (; (reinterpret_cast<UINTN>(d) & 3) != 0; --n) *d++ = *s++;
    UINTN words = n >> 2;
    asm volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
    for (n &= 3; n != 0; --n) *d++ = *s++;
    return;
  }
  for (; n >= 16; n -= 16, d += 16, s += 16) {
    UINT32 a = Load32(s), b = Load32(s + 4), c = Load32(s + 8), e = Load32(s + 12);
    Store32(d, a);
    Store32(d + 4, b);
    Store32(d + 8, c);
    Store32(d + 12, e);
  }
  MoveShort(d, s, n);
}

// Backward copy for a destination above an overlapping source (gap = d - s, 0 < gap < n).
// With a wide gap, the last gap bytes are disjoint from everything still to be read, so the
// copy moves gap-sized chunks from the end forwards. With a narrow gap it moves words from the
// end, 16 bytes a step, each step's loads before its stores.
void MoveBackward(UINT8* d, const UINT8* s, UINTN n, UINTN gap) {
  if (gap >= kBackwardChunkMinimum) {
    while (n > gap) {
      n -= gap;
      MoveForward(d + n, s + n, gap);
    }
    MoveForward(d, s, n);
    return;
  }
  for (; n >= 16; n -= 16) {
    UINT32 a = Load32(s + n - 4), b = Load32(s + n - 8), c = Load32(s + n - 12), e = Load32(s + n - 16);
    Store32(d + n - 4, a);
    Store32(d + n - 8, b);
    Store32(d + n - 12, c);
    Store32(d + n - 16, e);
  }
  MoveShort(d, s, n);
}

}  // namespace

// Overlap with the source below the destination copies from the end; every other case copies
// forwards (for a destination below the source that reads each byte before overwriting it).
void MemoryCopy(VOID* destination, const VOID* source, UINTN length) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  if (d == s || length == 0) return;
  if (length <= 16) {
    MoveShort(d, s, length);
    return;
  }
  UINTN gap = reinterpret_cast<UINTN>(d) - reinterpret_cast<UINTN>(s);
  if (s < d && gap < length) {
    MoveBackward(d, s, length, gap);
  } else {
    MoveForward(d, s, length);
  }
}

INTN MemoryCompare(const VOID* a, const VOID* b, UINTN length) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  UINTN i = 0;
  if (((reinterpret_cast<UINTN>(x) | reinterpret_cast<UINTN>(y) | length) & 3) == 0) {
    while (i < length && *reinterpret_cast<const UINT32*>(x + i) == *reinterpret_cast<const UINT32*>(y + i)) i += 4;
  }
  for (; i < length; ++i) {
    if (x[i] != y[i]) return static_cast<INTN>(static_cast<INT8>(x[i])) - static_cast<INTN>(static_cast<INT8>(y[i]));
  }
  return 0;
}
