// The DXE services table, found in the configuration table. Members in their fixed positions;
// only the global coherency domain (GCD) memory-space calls are used by the drivers.
#pragma once

#include "efi/Tables.h"

// Lets drivers call the DXE services through a table of function pointers. A driver looks for this
// GUID in the configuration table and casts the entry's pointer to EFI_DXE_SERVICES. The calls
// cover memory space, I/O space and driver dispatch, and exchange the GCD types and descriptors
// declared ahead of the table. A call is selected by its member's offset alone, so members that no
// driver uses must still keep their places.
inline constexpr EFI_GUID EFI_DXE_SERVICES_TABLE_GUID = {
    0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
// The lowest byte, 0x44 ('D'), comes first in little-endian memory, so the stored bytes read as
// the text in order.
inline constexpr UINT64 EFI_DXE_SERVICES_SIGNATURE = 0x565245535f455844ull;  // "DXE_SERV"

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypeMaximum
};

// The choice decides how AllocateMemorySpace and AllocateIoSpace read *BaseAddress on entry: as an
// upper limit in the MaxAddress modes, as the exact address in EfiGcdAllocateAddress, and not at
// all in the Any modes.
enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
};

enum EFI_GCD_IO_TYPE : UINT32 { EfiGcdIoTypeNonExistent, EfiGcdIoTypeReserved, EfiGcdIoTypeIo, EfiGcdIoTypeMaximum };

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
// Four 8-byte and three 4-byte fields make 44 bytes, which 8-byte alignment rounds to 48. That is
// the stride of the array GetMemorySpaceMap returns.
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 48);

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI* AddMemorySpace)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                     UINT64 Length, UINT64 Capabilities);
  // Alignment is a power of two given as its exponent, so 12 asks for a 4096-byte boundary. On
  // success *BaseAddress receives the start of the range.
  EFI_STATUS(EFIAPI* AllocateMemorySpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                          UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                          EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  // Takes the range out of the map altogether, whereas FreeMemorySpace only ends its allocation;
  // an allocated range must be freed first.
  EFI_STATUS(EFIAPI* RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT64 Attributes);
  // The service allocates the array, and the caller releases it with FreePool.
  EFI_STATUS(EFIAPI* GetMemorySpaceMap)(UINTN* NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** MemorySpaceMap);
  EFI_STATUS(EFIAPI* AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* AllocateIoSpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                      UINTN Alignment, UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                      EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* GetIoSpaceMap)(UINTN* NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR** IoSpaceMap);
  EFI_STATUS(EFIAPI* Dispatch)();
  EFI_STATUS(EFIAPI* Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* DriverName);
  EFI_STATUS(EFIAPI* Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* DriverName);
  EFI_STATUS(EFIAPI* ProcessFirmwareVolume)(const VOID* FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE* FirmwareVolumeHandle);
};
// The 17 pointers after the 24-byte header end at 92. The check uses the last member's offset plus
// 4 because sizeof would be rounded up to 96.
static_assert(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) + 4 == 24 + 17 * 4);
static_assert(offsetof(EFI_DXE_SERVICES, AllocateMemorySpace) == 28);
static_assert(offsetof(EFI_DXE_SERVICES, FreeMemorySpace) == 32);
