// The serial ports of the default machine, set from the "serial." settings:
//   serial.Com1, serial.Com2                whether the port is there (default true)
//   serial.Com1HotPlug, serial.Com2HotPlug  whether its controller is marked hot-plug (default false)
// Each present port is a 16550 UART (COM1 at 0x3F8, COM2 at 0x2F8) with the platform's serial
// I/O protocol on its own controller handle; the boot connects the console drivers to them.
// Late in boot the component records what the terminal driver made of each port (its children,
// their kinds and paths, the console variables' instances of the port, the bytes the port sent)
// for the boot report.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/machine/uart/Uart16550.h"
#include "platform/providers/serial/SerialIoProvider.h"

namespace fwp {

// A terminal path: of a child the driver made on a port, or an instance in a console variable.
struct SerialTerminalSeen {
  int kind = -1;  // 0 PC-ANSI, 1 VT-100, 2 VT-100+, 3 VT-UTF8; -1 when its path names none
  std::string path;
};

struct SerialPortSeen {
  size_t index = 0;
  uint16_t base = 0;
  bool hotPlug = false;
  std::string path;
  uint32_t baudRate = 0;  // as the UART is programmed
  std::string lineSettings;  // e.g. "8N1"
  std::vector<SerialTerminalSeen> terminals;
  // The instances of "ConInDev", "ConOutDev" and "ErrOutDev" that lie on this port, as text.
  std::map<std::string, std::vector<SerialTerminalSeen>> consoleInstances;
  std::vector<uint8_t> transmitted;  // every byte the port sent during the boot
};

class SerialBoard : public BoardComponent {
 public:
  static constexpr size_t kPortCount = 2;
  static constexpr std::array<uint16_t, kPortCount> kBases = {uart::kCom1Base, uart::kCom2Base};
  static constexpr std::array<const char*, 3> kConsoleVariables = {"ConInDev", "ConOutDev", "ErrOutDev"};

  const char* Name() const override { return "serial"; }
  int Order() const override { return 60; }
  void Install(Platform& platform, const Settings& settings) override;
  void LateBoot(Platform& platform) override;

  // The UART and the serial I/O port of COM<index + 1>, or null when it is not there.
  Uart16550* Uart(size_t index) const { return index < kPortCount ? uarts_[index] : nullptr; }
  SerialIoPort* Port(size_t index) const { return index < kPortCount ? ports_[index].get() : nullptr; }
  // What LateBoot found, one entry per present port.
  const std::vector<SerialPortSeen>& Seen() const { return seen_; }

 private:
  std::array<Uart16550*, kPortCount> uarts_{};
  std::array<std::unique_ptr<SerialIoPort>, kPortCount> ports_;
  std::vector<SerialPortSeen> seen_;
};

// The instances of a multi-instance device path of `size` bytes, each a path of its own ending
// with an end-of-entire-path node. The walk stops at the first malformed node.
std::vector<std::vector<uint8_t>> SplitPathInstances(const uint8_t* path, size_t size);

}  // namespace fwp
