// The sizes of the firmware build's .efi images against their budgets (the same budgets fail the
// firmware build when exceeded, cmake/ImageBudgets.cmake).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ImageSize {
  std::string name;
  bool built;
  uint64_t bytes;
  uint64_t budget;
};

// Every deliverable of the boot order, looked up as DIRECTORY/Name.efi.
std::vector<ImageSize> ReadImageSizes(const std::string& directory);
inline constexpr uint64_t kImagesBudget = FW_IMAGES_BUDGET;

}  // namespace bench
