// SecurityStub: the platform's security policy hook. Every file named by a device path may be
// used, whatever authentication status its sections carried.
#include "lib/DriverSupportLib.h"
#include "protocols/SecurityArch.h"

namespace {

// Called by the core for each file it found. Neither This nor the status is read; the device
// path is not inspected, only required.
EFI_STATUS EFIAPI FileAuthenticationState(EFI_SECURITY_ARCH_PROTOCOL* This, UINT32 AuthenticationStatus,
                                          EFI_DEVICE_PATH_PROTOCOL* File) {
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

constinit EFI_SECURITY_ARCH_PROTOCOL securityArch = {.FileAuthenticationState = FileAuthenticationState};
constinit EFI_HANDLE securityHandle = nullptr;

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  return TheBootServices->InstallMultipleProtocolInterfaces(&securityHandle, &EFI_SECURITY_ARCH_PROTOCOL_GUID,
                                                            &securityArch, nullptr);
}
