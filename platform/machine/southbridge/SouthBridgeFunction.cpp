#include "platform/machine/southbridge/SouthBridgeFunction.h"

namespace fwp {
namespace {

constexpr uint16_t kCommand = PciFunction::kCommand;
constexpr uint16_t kBar0 = PciFunction::kBar0;
constexpr uint16_t kBar4 = 0x20;
constexpr uint16_t kControl = SouthBridgeFunction::kFunctionControl;
constexpr uint16_t kRootPortMisc = 0xD8;
constexpr uint16_t kUsb2Access = 0x64;
constexpr uint16_t kUsb2Ports = 0xC0;

// A USB 1 function: an I/O base at 0x20 whose bit 0 always reads 1 (I/O space indicator), and
// only the I/O and bus-master command bits.
std::vector<ConfigRegisterDefinition> Usb() {
  return {{kCommand, 2, 0x0005, 0x0005},
          {kBar4, 4, 0x00000001, 0x0000FFE0},
          {kControl, 4, 0x00000000, 0x0000000F}};
}

// A root port: its miscellaneous control register at 0xD8.
std::vector<ConfigRegisterDefinition> RootPort() {
  return {{kRootPortMisc, 4, 0x00000000, 0x00FF0000}, {kControl, 4, 0x00000000, 0x0000000F}};
}

}  // namespace

const std::vector<SouthBridgeFunctionDefinition>& SouthBridgeFunction::Definitions() {
  static const std::vector<SouthBridgeFunctionDefinition> definitions = {
      {26, 0, "USB 26.0", 0x2834, 0x0C0300, Usb()},
      {28, 0, "PCI Express port 28.0", 0x283F, 0x060400, RootPort()},
      {28, 1, "PCI Express port 28.1", 0x2841, 0x060400, RootPort()},
      {29, 0, "USB 29.0", 0x2830, 0x0C0300, Usb()},
      {29, 1, "USB 29.1", 0x2831, 0x0C0300, Usb()},
      {29, 2, "USB 29.2", 0x2832, 0x0C0300, Usb()},
      // USB 2: a 1 KB memory base, the access and port control registers, and two revision bits
      // in its function control register.
      {29, 7, "USB 2 29.7", 0x2836, 0x0C0320,
       {{kCommand, 2, 0x0006, 0x0006},
        {kBar0, 4, 0x00000000, 0xFFFFFC00},
        {kUsb2Access, 4, 0x00000000, 0x000000FF},
        {kUsb2Ports, 4, 0x00000000, 0x00000007},
        {kControl, 4, 0x00000000, 0x3000000F}}},
      {30, 0, "PCI bridge 30.0", 0x244E, 0x060401, {{kControl, 4, 0x00000000, 0x00000001}}},
      {30, 1, "Function 30.1", 0x2845, 0x040100, {{kControl, 4, 0x00000000, 0x00000001}}},
      {30, 2, "Function 30.2", 0x2846, 0x070300, {{kControl, 4, 0x00000000, 0x00000001}}},
  };
  return definitions;
}

const SouthBridgeFunctionDefinition* SouthBridgeFunction::DefinitionOf(uint8_t device, uint8_t function) {
  for (const auto& d : Definitions()) {
    if (d.device == device && d.function == function) return &d;
  }
  return nullptr;
}

SouthBridgeFunction::SouthBridgeFunction(const SouthBridgeFunctionDefinition& definition, uint8_t revision)
    : PciFunction(kVendor, definition.deviceId, revision, definition.classCode), name_(definition.name) {
  for (const auto& r : definition.registers) Define(r.reg, r.width, r.resetValue, r.writableMask, r.clearOnOneMask);
}

}  // namespace fwp
