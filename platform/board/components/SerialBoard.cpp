#include "platform/board/components/SerialBoard.h"

#include <string>

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"

namespace fwp {

void SerialBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_SERIAL_IO_PROTOCOL_GUID, "EFI_SERIAL_IO_PROTOCOL");
  RegisterGuidName(kHotPlugMarkerGuid, "HOT_PLUG_MARKER");
  for (size_t i = 0; i < kPortCount; ++i) {
    const std::string key = "serial.Com" + std::to_string(i + 1);
    const bool present = settings.Flag(key, true);
    const bool hotPlug = settings.Flag(key + "HotPlug", false);
    if (!present) continue;
    Uart16550& uart = platform.Hardware().Own<Uart16550>("com" + std::to_string(i + 1));
    uart.Attach(platform.Hardware(), kBases[i]);
    uarts_[i] = &uart;
    ports_[i] = std::make_unique<SerialIoPort>(platform, kBases[i], static_cast<uint32_t>(i));
    if (EFI_ERROR(ports_[i]->Install(hotPlug))) ports_[i].reset();
  }
}

FW_BOARD_COMPONENT(SerialBoard)

}  // namespace fwp
