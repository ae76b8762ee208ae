/*
 * Checks the adapter settings, puts the adapter on bus 0 and publishes PCI I/O and text access on
 * one controller handle. Settings are refused before the machine is changed. Attach comes before
 * pci_->Add, which uses the same bus address, and the handle from Add is the one text access is
 * installed on.
 */
#include "platform/board/components/VgaBoard.h"

#include <stdexcept>

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/machine/vga/VgaAdapter.h"

namespace fwp {

void VgaBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(VGA_TEXT_ACCESS_PROTOCOL_GUID, "VGA_TEXT_ACCESS_PROTOCOL");
  if (!settings.Flag("vga.Adapter", true)) return;
  // Kept at 64 bits until checked: narrowed first, 258 would become 2 and pass.
  const uint64_t device = settings.Number("vga.Device", kDefaultDevice);
  if (device > 31) throw std::invalid_argument("vga.Device: a PCI device number is 0 to 31");
  const uint64_t modeCount = settings.Number("vga.ModeCount", kDefaultModeCount);
  if (modeCount > 255) throw std::invalid_argument("vga.ModeCount: 0 to 255");
  Machine& machine = platform.Hardware();
  if (machine.Pcie().Find(0, static_cast<uint8_t>(device), 0) != nullptr) {
    throw std::invalid_argument("vga.Device: bus 0 device " + std::to_string(device) + " is taken");
  }
  adapter_ = &machine.Own<VgaAdapter>();
  adapter_->Attach(machine, static_cast<uint8_t>(device));
  pci_ = std::make_unique<PciIoProvider>(platform);
  PciIoDevice* controller = pci_->Add(0, static_cast<uint8_t>(device), 0);
  // From here access_ stays null, so Controller() gives null although Adapter() does not.
  if (controller == nullptr) return;
  access_ = std::make_unique<VgaTextAccessProvider>(platform, static_cast<uint8_t>(modeCount));
  access_->InstallOn(controller->Handle());
}

FW_BOARD_COMPONENT(VgaBoard)

}  // namespace fwp
