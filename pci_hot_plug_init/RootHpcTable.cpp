// The root hot-plug controllers: PCI device 0x1C, functions 0-5, under root bridge PNP0A03 UID 0.
// The six device paths lie one after another in static data; controller and bus share a path.
#include "HotPlugInit.h"

namespace {

constexpr RootHpcDevicePath PathOf(UINT8 function) {
  return {
      .RootBridge = {.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}},
                     .HID = PNP0A03_EISA_ID,
                     .UID = 0},
      .Port = {.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}},
               .Function = function,
               .Device = ROOT_HPC_PCI_DEVICE},
      .End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
  };
}

constinit RootHpcDevicePath rootHpcPaths[ROOT_HPC_COUNT] = {PathOf(0), PathOf(1), PathOf(2),
                                                            PathOf(3), PathOf(4), PathOf(5)};

}  // namespace

#define ROOT_HPC_ENTRY(n) {&rootHpcPaths[n].RootBridge.Header, &rootHpcPaths[n].RootBridge.Header}
constinit EFI_HPC_LOCATION RootHpcTable[ROOT_HPC_COUNT] = {ROOT_HPC_ENTRY(0), ROOT_HPC_ENTRY(1), ROOT_HPC_ENTRY(2),
                                                           ROOT_HPC_ENTRY(3), ROOT_HPC_ENTRY(4), ROOT_HPC_ENTRY(5)};
#undef ROOT_HPC_ENTRY
