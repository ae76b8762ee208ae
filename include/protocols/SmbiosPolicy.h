// The SMBIOS policy: a protocol whose interface is the platform's policy block (opaque to this
// system), and the variable that keeps the saved copy of that block.
#pragma once

#include "efi/Base.h"

// The protocol's GUID and the vendor GUID of the "SmbiosPolicy" variable.
inline constexpr EFI_GUID SMBIOS_POLICY_GUID = {
    0x41A3EE4E, 0x6D57, 0x418B, {0x8F, 0x8E, 0xC3, 0x66, 0xA5, 0xB7, 0x0C, 0x4B}};
