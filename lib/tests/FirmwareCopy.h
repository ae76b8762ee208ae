// lib's copy functions as the firmware build compiles them (the FirmwareCopy library of the host
// build): MemoryCopy, and the memcpy and memmove the firmware images link.
#pragma once

#include <cstddef>

extern "C" {
void FirmwareMemoryCopy(void* destination, const void* source, size_t length);
void* FirmwareMemcpy(void* destination, const void* source, size_t length);
void* FirmwareMemmove(void* destination, const void* source, size_t length);
}
