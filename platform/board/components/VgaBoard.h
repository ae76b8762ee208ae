// The display adapter of the default machine, set from the "vga." settings:
//   vga.Adapter    whether there is a VGA adapter (default true)
//   vga.Device     its PCI device number on bus 0 (default 2)
//   vga.ModeCount  text modes its text access protocol offers (default 2: 80x25 and 80x50;
//                  0 to 255)
// The adapter gets a controller handle with PCI I/O, its device path and
// VGA_TEXT_ACCESS_PROTOCOL, so that the VGA console binds to it when controllers are connected.
#pragma once

#include <memory>

#include "platform/board/Board.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/providers/vga/VgaTextAccessProvider.h"

namespace fwp {

class VgaAdapter;

class VgaBoard : public BoardComponent {
 public:
  static constexpr uint8_t kDefaultDevice = 2;
  static constexpr uint8_t kDefaultModeCount = 2;

  const char* Name() const override { return "vga"; }
  int Order() const override { return 950; }  // after the PCI bus stand-in presented the others
  void Install(Platform& platform, const Settings& settings) override;

  // Null when the machine has no adapter.
  const VgaAdapter* Adapter() const { return adapter_; }
  EFI_HANDLE Controller() const { return access_ != nullptr ? access_->Handle() : nullptr; }

 private:
  VgaAdapter* adapter_ = nullptr;
  std::unique_ptr<PciIoProvider> pci_;
  std::unique_ptr<VgaTextAccessProvider> access_;
};

}  // namespace fwp
