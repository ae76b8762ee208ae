/*
 * Looks up each deliverable of the boot order on disk and pairs its size with its budget; one
 * whose stat fails stays listed as not built, with zero bytes.
 */
#include "ImageSizes.h"

#include <sys/stat.h>

#include "platform/dispatcher/Dispatcher.h"

namespace bench {

std::vector<ImageSize> ReadImageSizes(const std::string& directory) {
  std::vector<ImageSize> sizes;
  for (const std::string& name : fwp::BootOrder()) {
    struct stat st;
    const bool built = stat((directory + "/" + name + ".efi").c_str(), &st) == 0;
    const uint64_t budget = name == "HiiDatabaseService" ? FW_HII_IMAGE_BUDGET : FW_IMAGE_BUDGET;
    sizes.push_back({name, built, built ? static_cast<uint64_t>(st.st_size) : 0, budget});
  }
  return sizes;
}

}  // namespace bench
