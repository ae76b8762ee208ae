// The PCI devices of the default machine as drivers see them, set from the "pci." settings:
//   pci.Lan      whether there is a LAN controller at 25.0 (default true)
//   pci.LanIrq   the Interrupt Line the platform assigned it (default 11)
// After every other component has added its functions to the configuration window, this one
// plays the PCI bus driver: each function on bus 0 gets a controller handle with
// EFI_PCI_IO_PROTOCOL and its device path.
#pragma once

#include <memory>

#include "platform/board/Board.h"
#include "platform/providers/pci/PciIoProvider.h"

namespace fwp {

class PciDevicesBoard : public BoardComponent {
 public:
  static constexpr uint8_t kLanDevice = 25;
  static constexpr uint16_t kLanVendorId = 0x8086;
  static constexpr uint16_t kLanDeviceId = 0x104B;
  static constexpr uint32_t kLanClassCode = 0x020000;  // Ethernet controller

  const char* Name() const override { return "pci-devices"; }
  int Order() const override { return 900; }  // after every component that adds functions
  void Install(Platform& platform, const Settings& settings) override;

  const PciIoProvider* Provider() const { return provider_.get(); }

 private:
  std::unique_ptr<PciIoProvider> provider_;
};

}  // namespace fwp
