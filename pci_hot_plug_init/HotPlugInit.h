// The PCI hot-plug init driver: six root hot-plug controllers (device 0x1C, functions 0-5 under
// the root bridge), ready at once, and the same resource padding behind each.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/PciHotPlugInit.h"

inline constexpr UINT32 HOT_PLUG_INIT_SIGNATURE = 0x50554C47;  // "GLUP"

// Private record of the driver, allocated once at entry and kept for the rest of boot.
struct HotPlugInitContext {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL HotPlugInit;
};
static_assert(sizeof(HotPlugInitContext) == 20);
static_assert(offsetof(HotPlugInitContext, HotPlugInit) == 8);

inline constexpr UINTN ROOT_HPC_COUNT = 6;
inline constexpr UINT8 ROOT_HPC_PCI_DEVICE = 0x1C;
inline constexpr UINT32 PNP0A03_EISA_ID = 0x0A0341D0;  // the PCI root bridge

#pragma pack(push, 1)
// ACPI(PNP0A03, 0) / PCI(0x1C, function) / End: 22 bytes.
struct RootHpcDevicePath {
  ACPI_HID_DEVICE_PATH RootBridge;
  PCI_DEVICE_PATH Port;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(RootHpcDevicePath) == 22);
static_assert(offsetof(RootHpcDevicePath, Port) == 12);
static_assert(offsetof(RootHpcDevicePath, End) == 18);

// Static data, owned by the driver; each entry names one path as controller and bus.
extern EFI_HPC_LOCATION RootHpcTable[ROOT_HPC_COUNT];

// The padding buffer: room for six QWORD descriptors and an end tag; four descriptors are used.
inline constexpr UINTN HOT_PLUG_PADDING_SIZE = 6 * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR);
static_assert(HOT_PLUG_PADDING_SIZE == 278);

EFI_STATUS EFIAPI HotPlugGetRootHpcList(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, UINTN* HpcCount,
                                        EFI_HPC_LOCATION** HpcList);
EFI_STATUS EFIAPI HotPlugInitializeRootHpc(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath,
                                           UINT64 HpcPciAddress, EFI_EVENT Event, EFI_HPC_STATE* HpcState);
EFI_STATUS EFIAPI HotPlugGetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                            EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                            EFI_HPC_STATE* HpcState, VOID** Padding,
                                            EFI_HPC_PADDING_ATTRIBUTES* Attributes);
