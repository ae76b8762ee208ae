/*
 * Holds two components: one adds the interrupt controller pair to the machine during Install, the
 * other queries the 8259 protocol late in boot. They share no fields; the probe sees the hardware
 * only through the protocol.
 */
#include "platform/board/components/Pic8259Board.h"

#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/machine/pic8259/Pic8259Pair.h"
#include "protocols/CpuIo.h"
#include "protocols/Legacy8259.h"
#include "protocols/PciIo.h"

namespace fwp {

void Pic8259Board::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_CPU_IO_PROTOCOL_GUID, "EFI_CPU_IO_PROTOCOL");
  RegisterGuidName(EFI_LEGACY_8259_PROTOCOL_GUID, "EFI_LEGACY_8259_PROTOCOL");
  Pic8259Pair& pair = platform.Hardware().Own<Pic8259Pair>();
  pair.Attach(platform.Hardware());
  // Narrowed to 16 bits, one for each input of the two 8-input chips, so higher bits of the
  // setting are dropped.
  pair.SetPowerOnMask(static_cast<uint16_t>(settings.Number("pic.PowerOnMask", 0x0000)));
}

FW_BOARD_COMPONENT(Pic8259Board)

void Pic8259ProbeBoard::LateBoot(Platform& platform) {
  ProtocolDatabase& db = platform.Protocols();
  auto* pic = db.Locate<EFI_LEGACY_8259_PROTOCOL>(EFI_LEGACY_8259_PROTOCOL_GUID);
  if (pic == nullptr) return;
  Legacy8259View& view = view_.emplace();
  // IRQ 0 and IRQ 8 are the first inputs of the two chips, so these vectors show both bases.
  pic->GetVector(pic, Efi8259Irq0, &view.irq0Vector);
  pic->GetVector(pic, Efi8259Irq8, &view.irq8Vector);
  pic->GetMask(pic, &view.legacyMask, &view.legacyEdgeLevel, &view.protectedMask, &view.protectedEdgeLevel);
  for (EFI_HANDLE h : db.HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
    VOID* path = nullptr;
    db.HandleProtocol(h, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
    UINT8 line = 0;
    EFI_STATUS status = pic->GetInterruptLine(pic, h, &line);
    // A row is added even if the query fails, so line means something only together with status.
    view.lines.push_back({DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path)), status, line});
  }
}

FW_BOARD_COMPONENT(Pic8259ProbeBoard)

}  // namespace fwp
