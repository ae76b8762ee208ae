// The serial ports and their terminals, from what the serial board recorded late in boot: each
// port's path and line settings, the terminals the driver made on it (kind and path), the
// console variables' instances of the port as text paths; and, read from the UART when the report
// is made, the bytes the port sent in the whole boot and the screen a terminal of that kind shows
// for those bytes (interpreted by a terminal emulator).
// `fwsim boot --terminal-png FILE` (COM1) or `--terminal-png COM2=FILE` draws that screen with the
// HII database's glyphs.
#include <fstream>
#include <iostream>

#include "Report.h"
#include "platform/board/components/SerialBoard.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Platform.h"
#include "platform/providers/hii/GlyphRender.h"
#include "platform/testing/TerminalScreen.h"
#include "platform/testing/TerminalScreenImage.h"
#include "protocols/Hii.h"

namespace fwsim {
namespace {

// Every byte the port sent in the whole boot: the UART's own record, read when the report is
// made, so that text written to the consoles after the board's late-boot look is on the screen
// too (as the VGA screen shows the adapter's buffer at that time).
const std::vector<uint8_t>& SentBy(const fwp::SerialBoard& board, const fwp::SerialPortSeen& port) {
  const fwp::Uart16550* uart = board.Uart(port.index);
  return uart != nullptr ? uart->Transmitted() : port.transmitted;
}

// The screen of the terminal on a port: its kind's interpretation of what the port sent.
// A port without a terminal child shows as PC-ANSI (the kind the driver makes by default).
std::unique_ptr<fwp::TerminalScreen> ScreenOf(const fwp::SerialPortSeen& port, const std::vector<uint8_t>& sent) {
  int kind = port.terminals.empty() ? 0 : port.terminals.back().kind;
  if (kind < 0) kind = 0;
  auto screen = std::make_unique<fwp::TerminalScreen>(static_cast<fwp::TerminalKind>(kind));
  screen->Feed(sent);
  return screen;
}

nlohmann::json TerminalJson(const fwp::SerialTerminalSeen& t) {
  return {{"kind", t.kind < 0 ? "unknown" : fwp::TerminalKindName(static_cast<fwp::TerminalKind>(t.kind))},
          {"path", t.path}};
}

nlohmann::json ScreenJson(const fwp::TerminalScreen& screen) {
  nlohmann::json rows = nlohmann::json::array();
  int last = -1;
  for (int row = 0; row < screen.Rows(); ++row) {
    if (!screen.RowText(row).empty()) last = row;
  }
  for (int row = 0; row <= last; ++row) rows.push_back(screen.RowText(row));
  const fwp::TerminalScreen::Cursor cursor = screen.CursorPosition();
  return {{"kind", fwp::TerminalKindName(screen.Kind())},
          {"columns", screen.Columns()},
          {"rows", screen.Rows()},
          {"text", rows},
          {"cursor", {{"row", cursor.row}, {"column", cursor.column}}}};
}

class SerialSection : public ReportSection {
 public:
  const char* Name() const override { return "serial"; }
  int Order() const override { return 45; }

  void AddOptions(CLI::App& boot) override {
    boot.add_option("--terminal-png", pngs_,
                    "draw a serial terminal's screen with the HII glyphs into a PNG: FILE (COM1) or COMn=FILE "
                    "(repeatable)")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
              std::string file = value;
              if (value.rfind("COM", 0) == 0 && value.find('=') != std::string::npos) {
                const std::string port = value.substr(0, value.find('='));
                if (port != "COM1" && port != "COM2") return "no serial port " + port + " (COM1 or COM2)";
                file = value.substr(value.find('=') + 1);
              }
              if (file.empty()) return "a file name is needed";
              std::string why = fwp::WhyNotWritable(file);
              return why.empty() ? std::string() : file + ": " + why;
            },
            "FILE|COMn=FILE"));
  }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json ports = nlohmann::json::array();
    const fwp::SerialBoard* board = c.boot.Component<fwp::SerialBoard>();
    if (board == nullptr) return {{"ports", ports}};
    for (const fwp::SerialPortSeen& port : board->Seen()) {
      nlohmann::json terminals = nlohmann::json::array();
      for (const fwp::SerialTerminalSeen& t : port.terminals) terminals.push_back(TerminalJson(t));
      nlohmann::json variables = nlohmann::json::object();
      for (const auto& [name, instances] : port.consoleInstances) {
        variables[name] = nlohmann::json::array();
        for (const fwp::SerialTerminalSeen& t : instances) variables[name].push_back(TerminalJson(t));
      }
      nlohmann::json entry = {{"name", "COM" + std::to_string(port.index + 1)},
                              {"base", Hex(port.base, 3)},
                              {"path", port.path},
                              {"hot_plug", port.hotPlug},
                              {"baud_rate", port.baudRate},
                              {"line", port.lineSettings},
                              {"terminals", terminals},
                              {"console_variables", variables},
                              {"bytes_sent", SentBy(*board, port).size()}};
      entry["screen"] = ScreenJson(*ScreenOf(port, SentBy(*board, port)));
      ports.push_back(entry);
    }
    return {{"ports", ports}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Serial ports and terminals ==\n";
    if (j["ports"].empty()) out << "  no serial ports\n";
    for (auto& port : j["ports"]) {
      out << "  " << port["name"].get<std::string>() << " at " << port["base"].get<std::string>() << ", "
          << port["path"].get<std::string>() << (port["hot_plug"].get<bool>() ? ", hot-plug" : "") << "; "
          << port["baud_rate"].get<uint32_t>() << " " << port["line"].get<std::string>() << ", "
          << port["bytes_sent"].get<size_t>() << " bytes sent\n";
      if (port["terminals"].empty()) out << "    no terminal bound\n";
      for (auto& t : port["terminals"]) {
        out << "    " << t["kind"].get<std::string>() << " terminal " << t["path"].get<std::string>() << "\n";
      }
      for (auto& [name, instances] : port["console_variables"].items()) {
        out << "    " << name << ": " << instances.size() << " instance(s) of this port\n";
        for (auto& i : instances) {
          out << "      " << i["path"].get<std::string>() << "  (" << i["kind"].get<std::string>() << ")\n";
        }
      }
      const nlohmann::json& screen = port["screen"];
      out << "    screen (" << screen["kind"].get<std::string>() << ", " << screen["columns"].get<int>() << "x"
          << screen["rows"].get<int>() << ", cursor at row " << screen["cursor"]["row"].get<int>() << " column "
          << screen["cursor"]["column"].get<int>() << "):\n";
      if (screen["text"].empty()) out << "      (blank)\n";
      for (auto& row : screen["text"]) out << "      |" << row.get<std::string>() << "\n";
    }
  }

  int AfterBoot(ReportContext& c) override {
    int failed = 0;
    for (const std::string& value : pngs_) {
      size_t index = 0;
      std::string file = value;
      if (value.rfind("COM", 0) == 0 && value.find('=') != std::string::npos) {
        index = value[3] == '2' ? 1 : 0;
        file = value.substr(value.find('=') + 1);
      }
      failed |= Render(c, index, file);
    }
    return failed;
  }

 private:
  // The port's terminal screen drawn with the HII glyphs into a PNG file.
  static int Render(ReportContext& c, size_t index, const std::string& file) {
    const fwp::SerialBoard* board = c.boot.Component<fwp::SerialBoard>();
    const fwp::SerialPortSeen* port = nullptr;
    if (board != nullptr) {
      for (const fwp::SerialPortSeen& p : board->Seen()) {
        if (p.index == index) port = &p;
      }
    }
    const std::string name = "COM" + std::to_string(index + 1);
    if (port == nullptr) {
      std::cerr << "fwsim: --terminal-png: the machine has no " << name << "\n";
      return 1;
    }
    auto* hii = c.platform.Protocols().Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    if (hii == nullptr) {
      std::cerr << "fwsim: --terminal-png: EFI_HII_PROTOCOL is not installed\n";
      return 1;
    }
    std::unique_ptr<fwp::TerminalScreen> screen = ScreenOf(*port, SentBy(*board, *port));
    const fwp::hii::RenderedText image = fwp::DrawTerminalScreen(hii, *screen);
    if (EFI_ERROR(image.status)) {
      std::cerr << "fwsim: --terminal-png: rendering failed: " << StatusName(image.status) << "\n";
      return 1;
    }
    std::vector<uint8_t> png = fwp::hii::EncodePng(image);
    std::string error;
    if (!fwp::WriteFileAtomically(file, std::string(png.begin(), png.end()), &error)) {
      std::cerr << "fwsim: --terminal-png " << error << "\n";
      return 1;
    }
    std::cerr << "fwsim: drew " << name << "'s " << fwp::TerminalKindName(screen->Kind()) << " screen into " << file << " ("
              << image.width << " x " << image.height << ", " << image.missing << " cell(s) without a glyph)\n";
    return 0;
  }

  std::vector<std::string> pngs_;
};

}  // namespace

FW_REPORT_SECTION(SerialSection)

}  // namespace fwsim
