/*
 * Adds the LAN function to the configuration window when wanted, then has the provider publish bus
 * 0. AddAll must come last so that the LAN function is among those it finds.
 */
#include "platform/board/components/PciDevicesBoard.h"

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/machine/PciExpress.h"

namespace fwp {

void PciDevicesBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_PCI_IO_PROTOCOL_GUID, "EFI_PCI_IO_PROTOCOL");
  PciExpressWindow& window = platform.Hardware().Pcie();
  // A function already at this address is left in place, whatever the setting says.
  if (settings.Flag("pci.Lan", true) && window.Find(0, kLanDevice, 0) == nullptr) {
    PciFunction& lan = window.Own<PciFunction>(0, kLanDevice, 0, kLanVendorId, kLanDeviceId, 0x02, kLanClassCode);
    lan.Define(PciFunction::kInterruptLine, 1, static_cast<uint32_t>(settings.Number("pci.LanIrq", 11)), 0xFF);
    lan.Define(PciFunction::kInterruptPin, 1, 0x01, 0);  // INTA#
  }
  provider_ = std::make_unique<PciIoProvider>(platform);
  provider_->AddAll(0);
}

FW_BOARD_COMPONENT(PciDevicesBoard)

}  // namespace fwp
