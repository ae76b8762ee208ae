// The platform's VGA_TEXT_ACCESS_PROTOCOL for a display adapter: installed on the adapter's PCI
// controller handle beside its PCI I/O. The text buffer and the CRTC registers are the legacy
// ranges, reached through the pass-through BAR; ModeSwitch programs the adapter's cell height
// through the CRTC ports (16 lines: 80x25, 8 lines: 80x50). How many modes the adapter offers
// is a board setting.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/Efi.h"
#include "protocols/VgaTextAccess.h"

namespace fwp {

class Platform;

class VgaTextAccessProvider {
 public:
  VgaTextAccessProvider(Platform& platform, uint8_t modeCount);
  VgaTextAccessProvider(const VgaTextAccessProvider&) = delete;
  VgaTextAccessProvider& operator=(const VgaTextAccessProvider&) = delete;

  // Adds the protocol to `controller` (which carries the adapter's PCI I/O).
  EFI_STATUS InstallOn(EFI_HANDLE controller);
  EFI_HANDLE Handle() const { return handle_; }
  VGA_TEXT_ACCESS_PROTOCOL* Protocol() { return &record_.protocol; }
  // Every ModeSwitch call's mode number, in order.
  const std::vector<UINTN>& ModeSwitches() const { return switches_; }

  // Cell height of each text mode.
  static constexpr uint8_t kCellHeights[] = {16, 8};

 private:
  struct Record {
    VGA_TEXT_ACCESS_PROTOCOL protocol;  // first: the interface's address is the record's
    uint32_t signature;
    VgaTextAccessProvider* owner;
  };
  static constexpr uint32_t kSignature = 0x61747876;  // "vxta"

  static EFI_STATUS EFIAPI ModeSwitch(VGA_TEXT_ACCESS_PROTOCOL* This, UINTN ModeNumber);
  EFI_STATUS Switch(UINTN mode);

  Platform& platform_;
  Record record_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<UINTN> switches_;
};

}  // namespace fwp
