// The GUID-extension HOB in which the earlier boot phase hands over the memory configuration.
// Its data is opaque to the drivers; it is kept byte for byte in the "MemoryConfig" variable.
#pragma once

#include "efi/Base.h"

inline constexpr EFI_GUID MEMORY_CONFIG_HOB_GUID = {
    0x80DBD530, 0xB74C, 0x4F11, {0x8C, 0x03, 0x41, 0x86, 0x65, 0x53, 0x28, 0x31}};
