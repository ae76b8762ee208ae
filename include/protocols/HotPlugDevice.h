// The hot-plug marker: a protocol with no interface on a controller handle whose device may come
// and go. Console drivers do not enter such a controller in the console device variables, and
// carry the marker on to the consoles they make on it.
#pragma once

#include "efi/Base.h"

inline constexpr EFI_GUID HOT_PLUG_MARKER_GUID = {
    0x220AC432, 0x1D43, 0x49E5, {0xA7, 0x4F, 0x4C, 0x9D, 0xA6, 0x7A, 0xD2, 0x3B}};
