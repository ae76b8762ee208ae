// Host-side device path helpers: bounded walks and a builder for the platform's own paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/Efi.h"

namespace fwp {

// Bytes before the end-of-entire-path node (the end node excluded). Walks at most `limit` bytes;
// returns SIZE_MAX for a path with a node shorter than 4 bytes or no end within the limit.
size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit = 65536);
// True when `offset` bytes from the start of `path` fall on the start of a node.
bool IsNodeBoundary(const EFI_DEVICE_PATH_PROTOCOL* path, size_t offset);
// A readable form, e.g. "PciRoot(0x0)/Pci(0x1F,0x0)/Uart(115200,8,N,1)".
std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path);

class DevicePathBuilder {
 public:
  DevicePathBuilder& Acpi(uint32_t hid, uint32_t uid);
  DevicePathBuilder& PciRoot(uint32_t uid = 0) { return Acpi(0x0A0341D0, uid); }
  DevicePathBuilder& Pci(uint8_t device, uint8_t function);
  DevicePathBuilder& Uart(uint64_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits);
  DevicePathBuilder& Vendor(uint8_t type, uint8_t subType, const EFI_GUID& guid);
  DevicePathBuilder& Node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& body);
  // The finished path, end node included.
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace fwp
