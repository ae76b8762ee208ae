// The platform driver that produces SOUTH_BRIDGE_POLICY_PROTOCOL: it keeps the policy record and
// the codec verb tables it points to for the life of the platform, and installs the record on a
// handle of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "protocols/SouthBridgePolicy.h"

namespace fwp {

class Platform;

struct VerbTableConfig {
  uint32_t codecId;
  uint8_t codecRevision;
  uint16_t groupCountA;
  uint16_t groupCountB;
  std::vector<uint32_t> verbs;  // normally 4 x (groupCountA + groupCountB)
  bool nullVerbs = false;       // a table whose verb pointer is null
};

struct SouthBridgePolicyConfig {
  uint32_t deviceEnables = SB_ENABLE_ALL;
  uint8_t hdaTrafficClass = 0;
  uint8_t hdaOptions = 0;
  uint8_t miscOptions = 0;
  std::vector<VerbTableConfig> verbTables;
  bool nullVerbTables = false;  // VerbTables null whatever VerbTableCount says
  int verbTableCount = -1;      // the count to publish; -1: the number of tables
};

class SouthBridgePolicyProvider {
 public:
  // What the storage of a table given no verbs holds; no driver should ever send it.
  static constexpr uint32_t kUnreadVerb = 0xDEADBEEF;

  explicit SouthBridgePolicyProvider(const SouthBridgePolicyConfig& config);
  SouthBridgePolicyProvider(const SouthBridgePolicyProvider&) = delete;
  SouthBridgePolicyProvider& operator=(const SouthBridgePolicyProvider&) = delete;

  // Installs the protocol on a new handle.
  EFI_STATUS Install(Platform& platform);
  SOUTH_BRIDGE_POLICY_PROTOCOL* Protocol() { return &policy_; }
  EFI_HANDLE Handle() const { return handle_; }

 private:
  SOUTH_BRIDGE_POLICY_PROTOCOL policy_{};
  std::vector<HdaVerbTableHeader> tables_;
  std::vector<std::vector<uint32_t>> verbs_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace fwp
