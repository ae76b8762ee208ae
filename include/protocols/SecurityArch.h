// The security architectural protocol: the hook through which the core asks whether a file it
// found may be used, given the authentication status of the sections it came from.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = {
    0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}};

struct EFI_SECURITY_ARCH_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SECURITY_FILE_AUTHENTICATION_STATE)(EFI_SECURITY_ARCH_PROTOCOL* This,
                                                                  UINT32 AuthenticationStatus,
                                                                  EFI_DEVICE_PATH_PROTOCOL* File);

struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;
};
static_assert(sizeof(EFI_SECURITY_ARCH_PROTOCOL) == 4);
