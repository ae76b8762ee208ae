/*
 * Builds the devices on a machine and keeps plain pointers to them, while the configuration window
 * or the machine owns the objects. The constructor does all the wiring; later calls only look
 * devices up. The free functions turn bus 0 configuration addresses and device numbers into text
 * and need no SouthBridge object.
 */
#include "platform/machine/southbridge/SouthBridge.h"

#include <cstdio>
#include <stdexcept>

namespace fwp {

SouthBridge::SouthBridge(Machine& machine, const SouthBridgeConfig& config) {
  PciExpressWindow& pcie = machine.Pcie();
  host_ = &pcie.Own<HostBridge>(0, 0, 0);
  for (const auto& d : SouthBridgeFunction::Definitions()) {
    // Three bits hold the function, so 29.7 gets key 29 * 8 + 7 = 239.
    functions_[static_cast<uint16_t>(d.device << 3 | d.function)] =
        &pcie.Own<SouthBridgeFunction>(0, d.device, d.function, d, config.lpcRevision);
  }
  lpc_ = &pcie.Own<LpcBridge>(0, 31, 0, config.lpcRevision, config.rootComplexBase);
  if (config.hdAudio) {
    // Owned by the window, so that it unmaps itself before the machine's maps go away.
    hda_ = &pcie.Own<HdAudioController>(0, 27, 0, machine, config.hda);
    for (const auto& c : config.codecs) hda_->AddCodec(c.input, c.vendorDeviceId, c.revisionId);
  }
  controller_ = &machine.Own<PlatformController>(config.platformController);
  controller_->Attach(machine);
}

SouthBridgeFunction& SouthBridge::Function(uint8_t device, uint8_t function) {
  auto it = functions_.find(static_cast<uint16_t>(device << 3 | function));
  // The host bridge, LPC bridge and HD Audio controller are not in this map, so asking for them
  // here throws too.
  if (it == functions_.end()) throw std::out_of_range("no plain south-bridge function at this address");
  return *it->second;
}

bool DecodeConfigAddress(uint64_t address, ConfigRegisterAddress* out) {
  // Bus 0 spans 1 MB: 32 devices of 8 functions with 4 KB each. On failure *out is left untouched.
  if (address < PciExpressWindow::kBase || address >= PciExpressWindow::kBase + (1u << 20)) return false;
  // Offset 0xD8004 gives device 27, function 0, register 0x004.
  uint64_t offset = address - PciExpressWindow::kBase;
  *out = {static_cast<uint8_t>((offset >> 15) & 31), static_cast<uint8_t>((offset >> 12) & 7),
          static_cast<uint16_t>(offset & 0xFFF)};
  return true;
}

std::string FormatConfigAddress(uint64_t address) {
  ConfigRegisterAddress a;
  if (!DecodeConfigAddress(address, &a)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u 0x%03X", a.device, a.function, a.reg);
  return buf;
}

std::string SouthBridgeFunctionName(uint8_t device, uint8_t function) {
  char buf[48];
  if (device == 0 && function == 0) return "host bridge 0.0";
  if (device == 27 && function == 0) return "HD Audio 27.0";
  if (device == 31 && function == 0) return "LPC bridge 31.0";
  if (const auto* d = SouthBridgeFunction::DefinitionOf(device, function)) return d->name;
  std::snprintf(buf, sizeof buf, "device %u.%u", device, function);
  return buf;
}

}  // namespace fwp
