// The whole south bridge of the default machine on one call: the host bridge with its sideband
// registers, the plain functions of devices 26, 28, 29 and 30, the LPC bridge, the HD Audio
// controller with its codecs, and the platform controller on ports 0x2000/0x2004.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/HdAudioController.h"
#include "platform/machine/southbridge/HostBridge.h"
#include "platform/machine/southbridge/LpcBridge.h"
#include "platform/machine/southbridge/PlatformController.h"
#include "platform/machine/southbridge/SouthBridgeFunction.h"

namespace fwp {

struct CodecConfig {
  uint8_t input;
  uint32_t vendorDeviceId;
  uint32_t revisionId = 0x00100100;  // version 1.0, revision ID byte 0x01, stepping 0
};

struct SouthBridgeConfig {
  uint8_t lpcRevision = 0x02;
  uint32_t rootComplexBase = LpcBridge::kDefaultRootComplexBase;
  bool hdAudio = true;  // an HD Audio controller at 27.0
  HdaControllerOptions hda;
  std::vector<CodecConfig> codecs = {{0, 0x10EC0262}};
  PlatformControllerOptions platformController;
};

class SouthBridge {
 public:
  // Adds every device to `machine`; the machine owns them. Install with machine.Own<SouthBridge>.
  SouthBridge(Machine& machine, const SouthBridgeConfig& config);

  HostBridge& Host() { return *host_; }
  LpcBridge& Lpc() { return *lpc_; }
  HdAudioController* Hda() { return hda_; }  // null without a controller
  PlatformController& Controller() { return *controller_; }
  SouthBridgeFunction& Function(uint8_t device, uint8_t function);

 private:
  HostBridge* host_;
  LpcBridge* lpc_;
  HdAudioController* hda_ = nullptr;
  PlatformController* controller_;
  std::map<uint16_t, SouthBridgeFunction*> functions_;
};

// Bus 0 configuration address to text: "27.0 0x04" (device.function and register), or "" when
// the address is outside bus 0 of the configuration window.
struct ConfigRegisterAddress {
  uint8_t device;
  uint8_t function;
  uint16_t reg;
};
bool DecodeConfigAddress(uint64_t address, ConfigRegisterAddress* out);
std::string FormatConfigAddress(uint64_t address);
// The name of a bus 0 south-bridge function ("HD Audio 27.0"), or "device D.F".
std::string SouthBridgeFunctionName(uint8_t device, uint8_t function);

}  // namespace fwp
