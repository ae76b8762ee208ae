// The boot script tables still open at the end of boot, entry by entry: what resume will replay
// once they are closed. Known from the board's wrapper of the recorder (BootScriptTap), which saw
// every Write and CloseTable as its caller made it; nothing is closed to read them.
#include "Report.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/BootScriptTap.h"

namespace fwsim {
namespace {

// Lists the entries of boot script tables that have not been closed, decoded from the raw bytes
// the recording wrapper kept. Json ends in one of three states: no protocol, a protocol that is
// not the wrapper's, or a list of tables with their decoded entries. Text tells the states apart
// by "protocol_installed" and "open_tables_unknown", in that order, and prints the entry text that
// Json already formatted.
class BootScriptSection : public ReportSection {
 public:
  const char* Name() const override { return "boot_script"; }
  std::vector<std::string> Subjects() const override { return {"S3ScriptRecorder"}; }
  int Order() const override { return 30; }

  nlohmann::json Json(ReportContext& c) const override {
    // Starting from the not-installed answer with an empty array lets each early return below hand
    // back an object that Text can read.
    nlohmann::json out = {{"protocol_installed", false}, {"open_tables", nlohmann::json::array()}};
    VOID* found = nullptr;
    if (EFI_ERROR(c.platform.Protocols().LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &found))) {
      return out;
    }
    out["protocol_installed"] = true;
    const fwp::BootScriptTap* tap = fwp::BootScriptTap::Of(c.platform);
    // Finding a wrapper is not enough: the located interface must be the very one it exposes. If
    // another driver's interface is located instead, the wrapper's tables cannot be taken as
    // describing it, so they are reported as unknown rather than as empty.
    if (tap == nullptr || found != const_cast<fwp::BootScriptTap*>(tap)->Protocol()) {
      out["open_tables_unknown"] = "the installed protocol is not the board's recording wrapper";
      return out;
    }
    for (const fwp::BootScriptTap::OpenTable& table : tap->OpenTables()) {
      nlohmann::json entries = nlohmann::json::array();
      for (const std::vector<uint8_t>& entry : table.entries) {
        fwp::ScriptEntry decoded = fwp::DecodeScriptEntry(entry.data(), entry.size());
        nlohmann::json item = {{"opcode", fwp::ScriptOpcodeName(decoded.opCode)},
                               {"length", decoded.length},
                               {"text", fwp::FormatScriptEntry(decoded)}};
        // Width is left out only when width and unit are both 0. A width of 0 with a unit of 1 is
        // still written as 0.
        if (decoded.width != 0 || decoded.unit != 0) item["width"] = decoded.width;
        // An address of 0 is not written, so readers of the JSON must treat this key as optional,
        // like "width" and "values".
        if (decoded.address != 0) item["address"] = Hex(decoded.address);
        if (!decoded.values.empty()) item["values"] = decoded.values;
        entries.push_back(item);
      }
      out["open_tables"].push_back({{"table", table.name}, {"total_length", table.totalLength}, {"entries", entries}});
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Boot script (S3 resume) ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_BOOT_SCRIPT_SAVE_PROTOCOL not installed\n";
      return;
    }
    // In this state "open_tables" is still an empty array, so going on would print a count of 0 as
    // if it were known.
    if (j.contains("open_tables_unknown")) {
      out << "  EFI_BOOT_SCRIPT_SAVE_PROTOCOL installed; open tables not known: "
          << j["open_tables_unknown"].get<std::string>() << "\n";
      return;
    }
    out << "  EFI_BOOT_SCRIPT_SAVE_PROTOCOL installed; open tables: " << j["open_tables"].size() << "\n";
    for (auto& t : j["open_tables"]) {
      // The printed length is the recorded total without the 16 bytes: a total of 48 prints as "48
      // bytes (+16 when closed)".
      out << "  table " << t["table"].get<int>() << ": " << t["entries"].size() << " entries, "
          << t["total_length"].get<uint32_t>() << " bytes (+16 when closed)\n";
      for (auto& e : t["entries"]) out << "    " << e["text"].get<std::string>() << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(BootScriptSection)
}  // namespace fwsim
