// QEMU's isa-debug-exit device: writing v to its port ends QEMU with exit status (v << 1) | 1.
// The runner gives QEMU "-device isa-debug-exit,iobase=0xf4,iosize=0x04".
#pragma once

#include "efi/Base.h"

namespace target {

inline constexpr UINT16 kDebugExitPort = 0xF4;
inline constexpr UINT8 kDebugExitAllPassed = 0x10;   // QEMU exits with 33
inline constexpr UINT8 kDebugExitSomeFailed = 0x11;  // QEMU exits with 35

}  // namespace target
