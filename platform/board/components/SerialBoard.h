// The serial ports of the default machine, set from the "serial." settings:
//   serial.Com1, serial.Com2                whether the port is there (default true)
//   serial.Com1HotPlug, serial.Com2HotPlug  whether its controller is marked hot-plug (default false)
// Each present port is a 16550 UART (COM1 at 0x3F8, COM2 at 0x2F8) with the platform's serial
// I/O protocol on its own controller handle; the boot connects the console drivers to them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/board/Board.h"
#include "platform/machine/uart/Uart16550.h"
#include "platform/providers/serial/SerialIoProvider.h"

namespace fwp {

class SerialBoard : public BoardComponent {
 public:
  static constexpr size_t kPortCount = 2;
  static constexpr std::array<uint16_t, kPortCount> kBases = {uart::kCom1Base, uart::kCom2Base};

  const char* Name() const override { return "serial"; }
  int Order() const override { return 60; }
  void Install(Platform& platform, const Settings& settings) override;

  // The UART and the serial I/O port of COM<index + 1>, or null when it is not there.
  Uart16550* Uart(size_t index) const { return index < kPortCount ? uarts_[index] : nullptr; }
  SerialIoPort* Port(size_t index) const { return index < kPortCount ? ports_[index].get() : nullptr; }

 private:
  std::array<Uart16550*, kPortCount> uarts_{};
  std::array<std::unique_ptr<SerialIoPort>, kPortCount> ports_;
};

}  // namespace fwp
