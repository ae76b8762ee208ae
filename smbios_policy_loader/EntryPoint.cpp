// SmbiosPolicyLoader: publishes the platform's SMBIOS policy block. The block is the default
// provider's; the copy saved in "SmbiosPolicy" replaces its contents when it can be read, and
// the defaults are saved there when it cannot. The block itself becomes the protocol interface
// on the driver's image handle, so the provider must keep it valid for the rest of boot.
#include "lib/DriverSupportLib.h"
#include "protocols/DefaultDataProvider.h"
#include "protocols/SmbiosPolicy.h"

namespace {

constexpr UINT32 kSmbiosPolicyAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr const CHAR16* kSmbiosPolicyName = u"SmbiosPolicy";

}  // namespace

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  DEFAULT_DATA_PROVIDER_PROTOCOL* provider = nullptr;
  EFI_STATUS status = TheBootServices->LocateProtocol(&DEFAULT_DATA_PROVIDER_PROTOCOL_GUID, nullptr,
                                                      reinterpret_cast<VOID**>(&provider));
  if (EFI_ERROR(status)) return status;

  UINTN size = 0;
  VOID* data = nullptr;
  status = provider->Operations->GetDefaultData(provider, DEFAULT_DATA_SMBIOS_POLICY, &size, &data);
  if (EFI_ERROR(status)) return status;

  VOID* stored = PoolAllocateZeroed(size);
  if (stored == nullptr) return EFI_OUT_OF_RESOURCES;

  // A stored copy larger than the block, a missing one or an unreadable one all give way to the
  // defaults. A shorter one is taken whole: the block's remaining bytes become zero.
  UINTN storedSize = size;
  status = TheRuntimeServices->GetVariable(kSmbiosPolicyName, &SMBIOS_POLICY_GUID, nullptr, &storedSize, stored);
  if (EFI_ERROR(status)) {
    TheRuntimeServices->SetVariable(kSmbiosPolicyName, &SMBIOS_POLICY_GUID, kSmbiosPolicyAttributes, size, data);
  } else {
    TheBootServices->CopyMem(data, stored, size);
  }
  TheBootServices->FreePool(stored);

  EFI_HANDLE handle = ImageHandle;
  return TheBootServices->InstallProtocolInterface(&handle, &SMBIOS_POLICY_GUID, EFI_NATIVE_INTERFACE, data);
}
