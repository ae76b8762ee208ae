// Text through each console driver's OutputString after a whole simulated boot: the serial
// terminal into the UART model, the VGA console into the text buffer, as characters per second
// and as a multiple of what a 115,200-baud line carries (11,520 characters a second at 8N1).
#pragma once

#include <string>
#include <vector>

namespace bench {

inline constexpr double kLineCharactersPerSecond = 115200.0 / 10;  // start, 8 data, stop bits

struct ConsoleRate {
  std::string driver;
  bool found = false;           // the driver had a text output installed after the boot
  double charactersPerSecond = 0;
  double wireBytesPerSecond = 0;  // bytes the UART sent (serial only; escape sequences included)
};

// `milliseconds` of output through each console.
std::vector<ConsoleRate> MeasureConsoles(int milliseconds);

}  // namespace bench
