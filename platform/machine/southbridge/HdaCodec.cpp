/*
 * Logs a verb before decoding it and answers from a parameter map that the constructor fills; a
 * parameter not in the map reads as 0.
 */
#include "platform/machine/southbridge/HdaCodec.h"

namespace fwp {

HdaCodec::HdaCodec(uint32_t vendorDeviceId, uint32_t revisionId) : vendorDeviceId_(vendorDeviceId) {
  parameters_[kParameterVendorId] = vendorDeviceId;
  parameters_[kParameterRevisionId] = revisionId;
}

uint32_t HdaCodec::Parameter(uint8_t parameter) const {
  auto it = parameters_.find(parameter);
  return it == parameters_.end() ? 0 : it->second;
}

uint32_t HdaCodec::Receive(uint32_t verb) {
  verbs_.push_back(verb);
  // For 0x000F0002 the node is 0, the verb 0xF00 and the low byte 2, so the revision ID is
  // returned.
  if (Node(verb) == 0 && VerbId12(verb) == kVerbGetParameter) return Parameter(static_cast<uint8_t>(verb));
  return 0;
}

}  // namespace fwp
