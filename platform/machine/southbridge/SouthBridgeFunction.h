// The plain south-bridge functions on bus 0 (26.0, 28.0, 28.1, 29.0-29.2, 29.7, 30.0-30.2): a
// configuration space with the registers SouthBridgeInit programs, each with its reset value and
// its writable bits. Which registers a function has comes from a fixed table per function.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/PciExpress.h"

namespace fwp {

struct ConfigRegisterDefinition {
  uint16_t reg;
  uint32_t width;
  uint32_t resetValue;
  uint32_t writableMask;
  uint32_t clearOnOneMask = 0;
};

struct SouthBridgeFunctionDefinition {
  uint8_t device;
  uint8_t function;
  const char* name;
  uint16_t deviceId;
  uint32_t classCode;
  std::vector<ConfigRegisterDefinition> registers;
};

class SouthBridgeFunction : public PciFunction {
 public:
  static constexpr uint16_t kVendor = 0x8086;
  static constexpr uint16_t kFunctionControl = 0xFC;

  explicit SouthBridgeFunction(const SouthBridgeFunctionDefinition& definition, uint8_t revision);
  const char* Name() const { return name_; }

  // The definitions of every plain function, in device order.
  static const std::vector<SouthBridgeFunctionDefinition>& Definitions();
  static const SouthBridgeFunctionDefinition* DefinitionOf(uint8_t device, uint8_t function);

 private:
  const char* name_;
};

}  // namespace fwp
