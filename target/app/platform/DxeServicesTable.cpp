// The DXE services table of the test application: the memory-space calls work on the map of
// GcdMap.h; the I/O-space and dispatcher calls, which no driver of the system uses, answer
// EFI_UNSUPPORTED.
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"

namespace target {
namespace {

// The one map behind both the table's memory-space calls and MemorySpace(), so a range added
// through either is seen through the other.
constinit GcdMap gMemorySpace;

// A member that is not provided: the right signature, EFI_UNSUPPORTED.
template <typename Member>
struct Unsupported;
// Matching on the function pointer type deduces the argument list, so Call gets exactly the
// member's signature and calling convention. A member of any other shape finds only the undefined
// primary template and does not compile.
template <typename... Args>
struct Unsupported<EFI_STATUS(EFIAPI*)(Args...)> {
  static EFI_STATUS EFIAPI Call(Args...) { return EFI_UNSUPPORTED; }
};
// Member cannot be deduced, so each use names it with decltype of the table's own field. Being
// constexpr lets the result stand in the constinit table below.
template <typename Member>
constexpr Member UnsupportedMember() {
  return &Unsupported<Member>::Call;
}

// The last argument, the capabilities, is dropped here and never reaches the map.
EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64) {
  return gMemorySpace.Add(type, base, length);
}

EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type,
                                      UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS* base,
                                      EFI_HANDLE image, EFI_HANDLE device) {
  return gMemorySpace.Allocate(allocateType, type, alignment, length, base, image, device);
}

EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) { return gMemorySpace.Free(base, length); }

EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  return gMemorySpace.Describe(base, descriptor);
}

// Not const, because DxeServicesInstall fills in the header CRC, which is 0 until then.
constinit EFI_DXE_SERVICES gDxeServices = {
    .Hdr = {EFI_DXE_SERVICES_SIGNATURE, EFI_1_10_SYSTEM_TABLE_REVISION, sizeof(EFI_DXE_SERVICES), 0, 0},
    .AddMemorySpace = AddMemorySpace,
    .AllocateMemorySpace = AllocateMemorySpace,
    .FreeMemorySpace = FreeMemorySpace,
    .RemoveMemorySpace = UnsupportedMember<decltype(EFI_DXE_SERVICES::RemoveMemorySpace)>(),
    .GetMemorySpaceDescriptor = GetMemorySpaceDescriptor,
    .SetMemorySpaceAttributes = UnsupportedMember<decltype(EFI_DXE_SERVICES::SetMemorySpaceAttributes)>(),
    .GetMemorySpaceMap = UnsupportedMember<decltype(EFI_DXE_SERVICES::GetMemorySpaceMap)>(),
    .AddIoSpace = UnsupportedMember<decltype(EFI_DXE_SERVICES::AddIoSpace)>(),
    .AllocateIoSpace = UnsupportedMember<decltype(EFI_DXE_SERVICES::AllocateIoSpace)>(),
    .FreeIoSpace = UnsupportedMember<decltype(EFI_DXE_SERVICES::FreeIoSpace)>(),
    .RemoveIoSpace = UnsupportedMember<decltype(EFI_DXE_SERVICES::RemoveIoSpace)>(),
    .GetIoSpaceDescriptor = UnsupportedMember<decltype(EFI_DXE_SERVICES::GetIoSpaceDescriptor)>(),
    .GetIoSpaceMap = UnsupportedMember<decltype(EFI_DXE_SERVICES::GetIoSpaceMap)>(),
    .Dispatch = UnsupportedMember<decltype(EFI_DXE_SERVICES::Dispatch)>(),
    .Schedule = UnsupportedMember<decltype(EFI_DXE_SERVICES::Schedule)>(),
    .Trust = UnsupportedMember<decltype(EFI_DXE_SERVICES::Trust)>(),
    .ProcessFirmwareVolume = UnsupportedMember<decltype(EFI_DXE_SERVICES::ProcessFirmwareVolume)>(),
};

}  // namespace

GcdMap& MemorySpace() { return gMemorySpace; }

// Publishes the table with its header CRC; the map starts with the memory-mapped I/O window.
EFI_STATUS DxeServicesInstall(EFI_SYSTEM_TABLE* systemTable) {
  // Added before the table is published, so whoever finds the table also finds the window. On
  // failure nothing is installed.
  EFI_STATUS status = gMemorySpace.Add(EfiGcdMemoryTypeMemoryMappedIo, kMmioWindowBase, kMmioWindowLength);
  if (EFI_ERROR(status)) return status;
  EFI_BOOT_SERVICES* bs = systemTable->BootServices;
  // The CRC covers the whole table with its own field taken as zero, so the field is cleared
  // before the sum and filled in after it. Changing a member later would make the stored CRC
  // stale.
  gDxeServices.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  status = bs->CalculateCrc32(&gDxeServices, sizeof(gDxeServices), &crc);
  if (EFI_ERROR(status)) return status;
  gDxeServices.Hdr.CRC32 = crc;
  // The system keeps this pointer, not a copy, so the table needs static storage.
  return bs->InstallConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &gDxeServices);
}

}  // namespace target
