#include "platform/board/components/Pic8259Board.h"

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/machine/pic8259/Pic8259Pair.h"
#include "protocols/CpuIo.h"
#include "protocols/Legacy8259.h"

namespace fwp {

void Pic8259Board::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_CPU_IO_PROTOCOL_GUID, "EFI_CPU_IO_PROTOCOL");
  RegisterGuidName(EFI_LEGACY_8259_PROTOCOL_GUID, "EFI_LEGACY_8259_PROTOCOL");
  Pic8259Pair& pair = platform.Hardware().Own<Pic8259Pair>();
  pair.Attach(platform.Hardware());
  pair.SetPowerOnMask(static_cast<uint16_t>(settings.Number("pic.PowerOnMask", 0x0000)));
}

FW_BOARD_COMPONENT(Pic8259Board)

}  // namespace fwp
