// Reading the memory map of the implementation under test.
#pragma once

#include "efi/Efi.h"

namespace target {

// The type of the memory-map descriptor holding `address`, and its page count in `pages` when that
// is not null; EfiMaxMemoryType when no descriptor holds it or the map cannot be read.
UINT32 MemoryTypeAt(EFI_BOOT_SERVICES* bs, UINT64 address, UINT64* pages = nullptr);

}  // namespace target
