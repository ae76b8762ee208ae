/*
 * Boots a simulated platform once, then writes the same text through each console driver's text
 * output until the given time has passed. Characters are counted as they are handed over; for the
 * serial driver, the bytes the UART model sent are counted too. Both become rates over the time
 * measured.
 */
#include "ConsoleBench.h"

#include <chrono>
#include <cstring>
#include <string>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/SerialBoard.h"
#include "platform/core/Platform.h"
#include "protocols/SimpleTextOut.h"

namespace bench {
namespace {

// The first text output the driver installed, or null.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOutputOf(fwp::Platform& platform, const std::string& driver) {
  auto& db = platform.Protocols();
  for (EFI_HANDLE h : db.HandlesWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID)) {
    for (auto& p : db.Lookup(h)->protocols) {
      // A handle can carry several protocols from several drivers, so owner and GUID must both
      // match.
      if (p->installedBy == driver &&
          std::memcmp(&p->guid, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, sizeof(EFI_GUID)) == 0) {
        return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(p->interface);
      }
    }
  }
  return nullptr;
}

// Twenty lines of 78 printable characters and CR LF: the screen scrolls as it would under a log.
std::u16string Text() {
  std::u16string text;
  for (int line = 0; line < 20; ++line) {
    for (int i = 0; i < 78; ++i) text.push_back(static_cast<char16_t>(u' ' + (line * 7 + i) % 95));
    text += u"\r\n";
  }
  return text;
}

}  // namespace

std::vector<ConsoleRate> MeasureConsoles(int milliseconds) {
  fwp::Platform platform;
  fwp::SystemBoot boot(platform, {});
  boot.Run();
  const auto* serial = boot.Component<fwp::SerialBoard>();
  fwp::Uart16550* uart = serial != nullptr ? serial->Uart(0) : nullptr;
  std::u16string text = Text();

  std::vector<ConsoleRate> rates;
  for (const char* driver : {"SerialTerminal", "VgaTextConsole"}) {
    // A driver without a text output still gets a row, with found left false and rates of zero.
    ConsoleRate rate;
    rate.driver = driver;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TextOutputOf(platform, driver);
    if (out != nullptr) {
      rate.found = true;
      // Throws away what was sent earlier, so only this run's bytes count.
      if (uart != nullptr) uart->TakeTransmitted();
      double characters = 0, wire = 0;
      const auto start = std::chrono::steady_clock::now();
      const auto until = start + std::chrono::milliseconds(milliseconds);
      auto now = start;
      // Writes at least once, 1600 characters a pass, even when the time is zero.
      do {
        out->OutputString(out, text.data());
        characters += static_cast<double>(text.size());
        if (uart != nullptr) wire += static_cast<double>(uart->TakeTransmitted().size());
        now = std::chrono::steady_clock::now();
      } while (now < until);
      const double seconds = std::chrono::duration<double>(now - start).count();
      rate.charactersPerSecond = characters / seconds;
      if (std::string(driver) == "SerialTerminal") rate.wireBytesPerSecond = wire / seconds;
    }
    rates.push_back(rate);
  }
  return rates;
}

}  // namespace bench
