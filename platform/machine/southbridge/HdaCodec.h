// An HD Audio codec on one serial data input: answers Get Parameter (verb 0xF00) of its root
// node with its vendor/device ID (parameter 0x00), its revision ID (0x02) and any parameter set
// on it, answers every other verb with 0, and logs every verb it receives, whole.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace fwp {

class HdaCodec {
 public:
  static constexpr uint32_t kVerbGetParameter = 0xF00;
  static constexpr uint8_t kParameterVendorId = 0x00;
  static constexpr uint8_t kParameterRevisionId = 0x02;

  // `revisionId`: the Revision ID parameter (major/minor in 23..16, revision ID byte in 15..8,
  // stepping in 7..0).
  HdaCodec(uint32_t vendorDeviceId, uint32_t revisionId);

  uint32_t Receive(uint32_t verb);

  uint32_t VendorDeviceId() const { return vendorDeviceId_; }
  uint8_t RevisionByte() const { return static_cast<uint8_t>(Parameter(kParameterRevisionId) >> 8); }
  uint32_t Parameter(uint8_t parameter) const;
  void SetParameter(uint8_t parameter, uint32_t value) { parameters_[parameter] = value; }
  const std::vector<uint32_t>& Verbs() const { return verbs_; }
  void ClearLog() { verbs_.clear(); }

  // Fields of a verb.
  static uint8_t CodecAddress(uint32_t verb) { return static_cast<uint8_t>(verb >> 28); }
  static uint8_t Node(uint32_t verb) { return static_cast<uint8_t>(verb >> 20); }
  static uint32_t VerbId12(uint32_t verb) { return (verb >> 8) & 0xFFF; }

 private:
  uint32_t vendorDeviceId_;
  std::map<uint8_t, uint32_t> parameters_;
  std::vector<uint32_t> verbs_;
};

}  // namespace fwp
