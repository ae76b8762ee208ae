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

// One 8-byte move as two 4-byte moves: no MMX or SSE register is touched, so there is no
// floating-point state to save and restore around the block loop.
inline void Move8(UINT8* d, const UINT8* s) {
  UINT32 low, high;
  __builtin_memcpy(&low, s, 4);
  __builtin_memcpy(&high, s + 4, 4);
  __builtin_memcpy(d, &low, 4);
  __builtin_memcpy(d + 4, &high, 4);
}

}  // namespace

void MemoryCopy(VOID* destination, const VOID* source, UINTN length) {
  UINT8* d = static_cast<UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  if (d == s || length == 0) return;
  if (s < d && d < s + length) {
    // Overlap with the source below: copy from the end so no byte is overwritten before it is read.
    while (length-- != 0) d[length] = s[length];
    return;
  }
  while (length != 0 && (reinterpret_cast<UINTN>(d) & 3) != 0) {
    *d++ = *s++;
    --length;
  }
  for (; length >= 64; length -= 64, d += 64, s += 64) {
    for (UINTN i = 0; i < 64; i += 8) Move8(d + i, s + i);
  }
  for (; length >= 4; length -= 4, d += 4, s += 4) {
    UINT32 word;
    __builtin_memcpy(&word, s, 4);
    __builtin_memcpy(d, &word, 4);
  }
  while (length-- != 0) *d++ = *s++;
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
