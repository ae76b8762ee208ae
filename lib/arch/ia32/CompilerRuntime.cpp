// The memory functions compilers emit calls to, for the freestanding firmware build.
// Compiled with -ffreestanding so the loops are not turned back into calls to themselves.
#include "lib/DriverSupportLib.h"

extern "C" {

// MemoryCopy already copies in either direction of overlap, in words where it can.
void* memcpy(void* destination, const void* source, size_t length) {
  MemoryCopy(destination, source, length);
  return destination;
}

void* memmove(void* destination, const void* source, size_t length) {
  MemoryCopy(destination, source, length);
  return destination;
}

void* memset(void* buffer, int value, size_t length) {
  UINT8* b = static_cast<UINT8*>(buffer);
  while (length-- != 0) *b++ = static_cast<UINT8>(value);
  return buffer;
}

int memcmp(const void* a, const void* b, size_t length) {
  const UINT8* x = static_cast<const UINT8*>(a);
  const UINT8* y = static_cast<const UINT8*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}
}
// No _fltused here: the compiler references it whenever an image uses floating point, so a
// driver that does fails to link.
