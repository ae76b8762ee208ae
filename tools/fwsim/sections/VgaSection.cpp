// The VGA adapter after boot: whether the console is bound to it and the screen as the adapter
// shows it (read from its text buffer and CRTC): text mode, every row as text, the hardware
// cursor. --vga-png FILE draws that screen with the system font through HII.
#include "Report.h"
#include "platform/board/components/VgaBoard.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/core/Platform.h"
#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/vga/VgaScreenImage.h"
#include "protocols/Hii.h"
#include "protocols/SimpleTextOut.h"

namespace fwsim {
namespace {

// Reports the VGA adapter's screen and console binding after boot, and can also draw that screen
// into a PNG file. Json reads the adapter model and the protocols on the board's controller
// handle, and Text prints from that JSON alone. The picture takes a separate path: AddOptions
// binds the option to png_ and keeps the command in boot_, and AfterBoot later uses both.
// AddOptions therefore has to run before the command line is parsed, and AfterBoot after the boot.
class VgaSection : public ReportSection {
 public:
  const char* Name() const override { return "vga_console"; }
  int Order() const override { return 45; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::VgaBoard* board = c.boot.Component<fwp::VgaBoard>();
    // With no adapter the object holds this one key, and Text returns on it before reading the
    // others.
    if (board == nullptr || board->Adapter() == nullptr) return {{"adapter", false}};
    const fwp::VgaAdapter& adapter = *board->Adapter();
    nlohmann::json out = {{"adapter", true}};
    fwp::ProtocolDatabase& db = c.platform.Protocols();
    EFI_HANDLE controller = board->Controller();
    VOID* path = nullptr;
    // The status is not needed here: path starts as null, and a null path becomes an empty
    // controller string.
    if (controller != nullptr) db.HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
    out["controller"] = path != nullptr ? fwp::DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path)) : "";
    VOID* textOut = nullptr;
    // textOut may be used only when bound is true. The handle test comes first, so a missing
    // controller never reaches the lookup.
    const bool bound = controller != nullptr &&
                       !EFI_ERROR(db.HandleProtocol(controller, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &textOut));
    out["console_bound"] = bound;
    if (bound) {
      const EFI_SIMPLE_TEXT_OUTPUT_MODE* mode = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(textOut)->Mode;
      out["console_mode"] = {{"mode", mode->Mode},
                             {"max_mode", mode->MaxMode},
                             {"attribute", Hex(static_cast<uint32_t>(mode->Attribute), 2)}};
    }
    const fwp::VgaCursor cursor = adapter.Cursor();
    const uint32_t columns = adapter.Columns();
    // The cursor location and start address count character cells in the same space. The
    // subtraction is done in signed 64 bits so that a cursor before the displayed area goes
    // negative instead of wrapping. With 80 columns, location 330 and start 160 give 170, which is
    // column 10, row 2; location 100 gives -60, reported as -1 for both.
    const int64_t at = int64_t{cursor.location} - adapter.StartAddress();
    out["screen"] = {{"columns", columns},
                     {"rows", adapter.Rows()},
                     {"cell_height", adapter.CellHeight()},
                     {"cursor",
                      {{"visible", cursor.enabled},
                       {"column", at >= 0 ? at % columns : -1},
                       {"row", at >= 0 ? at / columns : -1},
                       {"start_line", cursor.start},
                       {"end_line", cursor.end}}},
                     {"text", fwp::VgaScreenText(adapter)}};
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== VGA console ==\n";
    if (!j["adapter"].get<bool>()) {
      out << "  no VGA adapter\n";
      return;
    }
    out << "  adapter " << j["controller"].get<std::string>() << ": "
        << (j["console_bound"].get<bool>() ? "VGA console bound" : "no console bound");
    if (j.contains("console_mode")) {
      // Numbers are streamed straight from the JSON. Strings need get<std::string>(), or they
      // would print with quotes.
      out << " (mode " << j["console_mode"]["mode"] << " of " << j["console_mode"]["max_mode"] << ", attribute "
          << j["console_mode"]["attribute"].get<std::string>() << ")";
    }
    const auto& s = j["screen"];
    const auto& cur = s["cursor"];
    out << "\n  screen " << s["columns"] << "x" << s["rows"] << " (" << s["cell_height"] << "-line cells), cursor ";
    if (cur["visible"].get<bool>()) {
      out << "at " << cur["column"] << "," << cur["row"] << " lines " << cur["start_line"] << "-" << cur["end_line"];
    } else {
      out << "hidden";
    }
    out << "\n";
    // The border has one dash per column and a plus sign above each side bar, so 80 columns make a
    // line of 82 characters after the indent.
    const size_t width = s["columns"].get<size_t>();
    out << "  +" << std::string(width, '-') << "+\n";
    for (const auto& row : s["text"]) out << "  |" << row.get<std::string>() << "|\n";
    out << "  +" << std::string(width, '-') << "+\n";
  }

  void AddOptions(CLI::App& boot) override {
    // CLI11 treats a non-empty string from the check as an error message, so an unwritable path is
    // refused while parsing, before AfterBoot has anything to draw.
    boot.add_option("--vga-png", png_, "write the VGA screen as a PNG picture (drawn with the system font)")
        ->check([](const std::string& path) { return fwp::WhyNotWritable(path); });
    boot_ = &boot;
  }

  // Returns 0 when no picture was asked for or it was written, and 1 after a message on stderr for
  // each failure. Every step depends on the one before: adapter, HII protocol, drawing, encoding,
  // writing.
  int AfterBoot(ReportContext& c) override {
    if (png_.empty()) return 0;
    const fwp::VgaBoard* board = c.boot.Component<fwp::VgaBoard>();
    if (board == nullptr || board->Adapter() == nullptr) {
      std::cerr << "fwsim: --vga-png: the machine has no VGA adapter\n";
      return 1;
    }
    auto* hii = c.platform.Protocols().Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    if (hii == nullptr) {
      std::cerr << "fwsim: --vga-png: cannot draw the screen: EFI_HII_PROTOCOL is not installed\n";
      return 1;
    }
    fwp::VgaScreenPicture picture = fwp::RenderVgaScreen(hii, *board->Adapter());
    // Checked before encoding, so a failed drawing never replaces an existing file.
    if (EFI_ERROR(picture.image.status)) {
      std::cerr << "fwsim: --vga-png: drawing failed: " << StatusName(picture.image.status) << "\n";
      return 1;
    }
    const std::vector<uint8_t> png = fwp::hii::EncodePng(picture.image);
    std::string error;
    // The string is only a byte container here. Building it from iterators keeps the zero bytes
    // that a PNG contains.
    if (!fwp::WriteFileAtomically(png_, std::string(png.begin(), png.end()), &error)) {
      std::cerr << "fwsim: --vga-png " << error << "\n";
      return 1;
    }
    // The no-throw lookup gives null when the command has no such option, and the message is then
    // printed. Quiet drops only this success line; the errors above still appear.
    const CLI::Option* quiet = boot_ != nullptr ? boot_->get_option_no_throw("--quiet") : nullptr;
    if (quiet != nullptr && quiet->count() > 0) return 0;
    std::cout << "VGA screen " << picture.columns << "x" << picture.rows << " drawn into " << png_ << " ("
              << picture.image.width << " x " << picture.image.height << ")\n";
    return 0;
  }

 private:
  // Empty means the option was not given, which makes AfterBoot do nothing.
  std::string png_;
  // Not owned; null until AddOptions has run.
  CLI::App* boot_ = nullptr;
};

}  // namespace

FW_REPORT_SECTION(VgaSection)

}  // namespace fwsim
