// The platform's security policy driver announces itself with this protocol; only its presence
// matters: with it installed, section check values are left to that policy.
#pragma once

#include "efi/Base.h"

inline constexpr EFI_GUID SECURITY_POLICY_OVERRIDE_GUID = {
    0x78E4D245, 0xCD4D, 0x4A05, {0xA2, 0xBA, 0x47, 0x43, 0xE8, 0x6C, 0xFC, 0xAB}};
