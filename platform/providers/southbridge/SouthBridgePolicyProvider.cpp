/*
 * Builds the policy record and codec verb tables from a config and publishes them under the policy
 * protocol GUID. The constructor copies the verbs and points the headers at the copies. Install
 * hands out the address of the member record, so the provider must outlive its users.
 */
#include "platform/providers/southbridge/SouthBridgePolicyProvider.h"

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"

namespace fwp {

SouthBridgePolicyProvider::SouthBridgePolicyProvider(const SouthBridgePolicyConfig& config) {
  verbs_.reserve(config.verbTables.size());
  for (const auto& t : config.verbTables) {
    // An empty table still gets storage, so that its counts alone say how much to read.
    verbs_.push_back(t.verbs.empty() ? std::vector<uint32_t>{kUnreadVerb} : t.verbs);
    HdaVerbTableHeader header{};
    header.CodecId = t.codecId;
    header.CodecRevision = t.codecRevision;
    header.GroupCountA = t.groupCountA;
    header.GroupCountB = t.groupCountB;
    header.Verbs = t.nullVerbs ? nullptr : verbs_.back().data();
    tables_.push_back(header);
  }
  policy_.Revision = SOUTH_BRIDGE_POLICY_REVISION;
  policy_.DeviceEnables = config.deviceEnables;
  policy_.HdaTrafficClass = config.hdaTrafficClass;
  policy_.HdaOptions = config.hdaOptions;
  // A negative count publishes the number of tables; otherwise a count of 3 stays 3 even with one
  // table.
  policy_.VerbTableCount =
      static_cast<UINT8>(config.verbTableCount >= 0 ? config.verbTableCount : static_cast<int>(tables_.size()));
  // Taken after the loop, because push_back may move the headers while tables_ grows.
  policy_.VerbTables = config.nullVerbTables || tables_.empty() ? nullptr : tables_.data();
  policy_.MiscOptions = config.miscOptions;
}

EFI_STATUS SouthBridgePolicyProvider::Install(Platform& platform) {
  RegisterGuidName(SOUTH_BRIDGE_POLICY_PROTOCOL_GUID, "SOUTH_BRIDGE_POLICY_PROTOCOL");
  return platform.Protocols().Install(&handle_, &SOUTH_BRIDGE_POLICY_PROTOCOL_GUID, &policy_);
}

}  // namespace fwp
