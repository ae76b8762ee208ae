// The HOB list the earlier boot phase leaves: the hand-off table, resource descriptors, GUID
// records and the end marker, laid out contiguously and published in the configuration table.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/Hob.h"

namespace fwp {

class Platform;

class HobList {
 public:
  explicit HobList(Platform& platform);
  // The default machine: 640 KB of base memory and 511 MB above 1 MB.
  void AddDefaultMemory();
  void AddResource(UINT32 type, UINT32 attributes, EFI_PHYSICAL_ADDRESS start, UINT64 length);
  void AddGuid(const EFI_GUID& name, const std::vector<uint8_t>& data);
  // Raw bytes appended as they are (for malformed-list tests); length is what the header says.
  void AddRaw(const std::vector<uint8_t>& record);
  void Clear();
  // Lays the list out and (re)installs it in the configuration table.
  void Publish();
  const uint8_t* Data() const { return image_.data(); }
  size_t Size() const { return image_.size(); }

 private:
  Platform& platform_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uint8_t> image_;
};

}  // namespace fwp
