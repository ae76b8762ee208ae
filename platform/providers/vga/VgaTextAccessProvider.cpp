/*
 * Publishes the text access interface and carries out its mode switches on the machine's CRTC
 * ports. The constructor fills the record, InstallOn registers the interface inside it, and
 * ModeSwitch finds the way back from that interface to the provider, whose Switch does the port
 * work. The record is part of the provider, so the provider must outlive any use of the interface.
 */
#include "platform/providers/vga/VgaTextAccessProvider.h"

#include "platform/core/Platform.h"
#include "platform/machine/vga/VgaAdapter.h"
#include "protocols/PciIo.h"

namespace fwp {

VgaTextAccessProvider::VgaTextAccessProvider(Platform& platform, uint8_t modeCount) : platform_(platform) {
  record_.protocol = VGA_TEXT_ACCESS_PROTOCOL{
      .ModeSwitch = ModeSwitch,
      .TextBufferOffset = VgaAdapter::kTextBufferBase,
      .CrtcIndexPortOffset = VgaAdapter::kCrtcIndexPort,
      .CrtcDataPortOffset = VgaAdapter::kCrtcDataPort,
      .TextBufferBar = EFI_PCI_IO_PASS_THROUGH_BAR,
      .CrtcIndexPortBar = EFI_PCI_IO_PASS_THROUGH_BAR,
      .CrtcDataPortBar = EFI_PCI_IO_PASS_THROUGH_BAR,
      .ModeCount = modeCount,
  };
  record_.signature = kSignature;
  record_.owner = this;
}

EFI_STATUS VgaTextAccessProvider::InstallOn(EFI_HANDLE controller) {
  ProtocolDatabase& db = platform_.Protocols();
  EFI_HANDLE handle = controller;
  db.PushRunning("vga-text-access");
  EFI_STATUS status = db.InstallMultiple(&handle, {{&VGA_TEXT_ACCESS_PROTOCOL_GUID, &record_.protocol}});
  db.PopRunning();
  // A failed installation leaves handle_ as it was.
  if (!EFI_ERROR(status)) handle_ = handle;
  return status;
}

EFI_STATUS EFIAPI VgaTextAccessProvider::ModeSwitch(VGA_TEXT_ACCESS_PROTOCOL* This, UINTN ModeNumber) {
  // The cast relies on protocol being the record's first member. Null is tested before the
  // signature is read through it.
  auto* record = reinterpret_cast<Record*>(This);
  if (This == nullptr || record->signature != kSignature) return EFI_INVALID_PARAMETER;
  return record->owner->Switch(ModeNumber);
}

// Only the maximum scan line changes: both modes have 80 columns on 400 scan lines. The
// register is read back and its other bits kept, as the CRTC shares it with other fields.
EFI_STATUS VgaTextAccessProvider::Switch(UINTN mode) {
  // Recorded before the check, so refused modes are listed too.
  switches_.push_back(mode);
  if (mode >= record_.protocol.ModeCount || mode >= std::size(kCellHeights)) return EFI_UNSUPPORTED;
  Machine& machine = platform_.Hardware();
  machine.IoWrite(VgaAdapter::kCrtcIndexPort, 1, crtc::kMaximumScanLine);
  const uint8_t before = static_cast<uint8_t>(machine.IoRead(VgaAdapter::kCrtcDataPort, 1));
  // The register holds the height less one: 16 lines are stored as 15, 8 as 7.
  const uint8_t lines = static_cast<uint8_t>(kCellHeights[mode] - 1);
  machine.IoWrite(VgaAdapter::kCrtcDataPort, 1, (before & ~crtc::kScanLineMask) | lines);
  return EFI_SUCCESS;
}

}  // namespace fwp
