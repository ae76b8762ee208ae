// Hand-off block records left by the earlier boot phase (Framework HOB layout).
#pragma once

#include "efi/Base.h"

// Describes the records the earlier boot phase leaves in one contiguous list, which drivers find
// through the configuration table under this GUID. A reader looks at HobType in the generic
// header, casts the record to the matching struct, then adds HobLength to reach the next one. The
// walk ends at type 0xFFFF.
inline constexpr EFI_GUID EFI_HOB_LIST_GUID = {
    0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
// A record of this type holds nothing of use but still has a valid HobLength, so a walk steps over
// it as usual.
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Counts the whole record, header included. Lengths are multiples of 8, which keeps the UINT64
  // fields of the following record aligned.
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
// The 8-byte header and two UINT32 fields fill 16 bytes, so the five addresses start aligned and
// end at 56 without padding.
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);

inline constexpr UINT32 EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
inline constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
inline constexpr UINT32 EFI_RESOURCE_IO = 0x00000002;
inline constexpr UINT32 EFI_RESOURCE_FIRMWARE_DEVICE = 0x00000003;
inline constexpr UINT32 EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  UINT32 ResourceType;
  UINT32 ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40);

// A GUID-extension record: its data runs from byte 24 to HobLength.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  // Tells whose data follows. With HobLength 40 there are 40 - 24 = 16 data bytes, which may
  // include padding up to the multiple of 8.
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
