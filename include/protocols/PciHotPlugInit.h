// PCI hot-plug init: the root hot-plug controllers of the platform, their initialisation, and the
// resources to reserve behind each (as ACPI address space descriptors).
#pragma once

#include "efi/Tables.h"

// Lets a PCI bus driver find the root hot-plug controllers, start each one and learn how much
// address space to keep free behind it. GetRootHpcList yields the device path pairs, and the
// controller path of a pair is then the argument of the other two calls. GetResourcePadding
// returns its answer as a run of packed address space descriptors closed by an end tag, so a
// reader walks them by Desc until it meets that tag.
inline constexpr EFI_GUID EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID = {
    0xAA0E8BC1, 0xDABC, 0x46B0, {0xA8, 0x44, 0x37, 0xB8, 0x16, 0x9B, 0x2B, 0xEA}};

// A bit mask, not an enumeration: a controller that is both initialised and enabled reads 0x0003,
// so test the bits separately.
typedef UINT16 EFI_HPC_STATE;
inline constexpr EFI_HPC_STATE EFI_HPC_STATE_INITIALIZED = 0x0001;
inline constexpr EFI_HPC_STATE EFI_HPC_STATE_ENABLED = 0x0002;

// Tells the caller where to apply the padding: on the bus behind the controller or at the level of
// the root bridge.
enum EFI_HPC_PADDING_ATTRIBUTES : UINT32 { EfiPaddingPciBus, EfiPaddingPciRootBridge };
static_assert(sizeof(EFI_HPC_PADDING_ATTRIBUTES) == 4);

struct EFI_HPC_LOCATION {
  EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath;  // the controller
  EFI_DEVICE_PATH_PROTOCOL* HpbDevicePath;  // the bus it controls
};
static_assert(sizeof(EFI_HPC_LOCATION) == 8);
static_assert(offsetof(EFI_HPC_LOCATION, HpbDevicePath) == 4);

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_GET_ROOT_HPC_LIST)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                                  EFI_HPC_LOCATION** HpcList);
// With a null Event the call returns after initialisation has finished; otherwise it may return
// early, and the event is signalled on completion.
typedef EFI_STATUS(EFIAPI* EFI_INITIALIZE_ROOT_HPC)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                    EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                    EFI_EVENT Event, EFI_HPC_STATE* HpcState);
typedef EFI_STATUS(EFIAPI* EFI_GET_HOT_PLUG_PADDING)(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                                     EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                                     EFI_HPC_STATE* HpcState, VOID** Padding,
                                                     EFI_HPC_PADDING_ATTRIBUTES* Attributes);

struct EFI_PCI_HOT_PLUG_INIT_PROTOCOL {
  EFI_GET_ROOT_HPC_LIST GetRootHpcList;
  EFI_INITIALIZE_ROOT_HPC InitializeRootHpc;
  EFI_GET_HOT_PLUG_PADDING GetResourcePadding;
};
static_assert(sizeof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL) == 12);
static_assert(offsetof(EFI_PCI_HOT_PLUG_INIT_PROTOCOL, GetResourcePadding) == 8);

// ---- ACPI resource descriptors of the padding (packed, little-endian) ----
inline constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
inline constexpr UINT8 ACPI_END_TAG_DESCRIPTOR = 0x79;

inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_IO = 0x01;
inline constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_BUS = 0x02;

// Type-specific flags of a memory range.
inline constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE = 0x02;
// Bits 1 and 2 form one field, so 0x06 also contains the 0x02 of the plain cacheable value;
// compare the whole field rather than test a single bit.
inline constexpr UINT8 EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE = 0x06;

#pragma pack(push, 1)
// Byte packing is essential: Len sits at offset 1 and the first UINT64 at 6, where natural
// alignment would insert gaps. The size checks out as 3 + 43 = 46, so the next descriptor starts
// Len + 3 bytes on.
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  UINT16 Len;  // bytes after Desc and Len: 43
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, Len) == 1);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, ResType) == 3);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrSpaceGranularity) == 6);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMin) == 14);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrRangeMax) == 22);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrTranslationOffset) == 30);
static_assert(offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, AddrLen) == 38);

struct EFI_ACPI_END_TAG_DESCRIPTOR {
  UINT8 Desc;
  UINT8 Checksum;
};
static_assert(sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) == 2);
#pragma pack(pop)
