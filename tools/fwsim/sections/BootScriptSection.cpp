// The boot script tables still open at the end of boot, entry by entry: what resume will replay.
// Read from the recorder's own records, the way a debugger would, without closing anything.
#include "Report.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/BootScriptDecoder.h"
#include "s3_script_recorder/BootScriptRecorder.h"

namespace fwsim {
namespace {

class BootScriptSection : public ReportSection {
 public:
  const char* Name() const override { return "boot_script"; }
  int Order() const override { return 30; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = {{"protocol_installed", false}, {"open_tables", nlohmann::json::array()}};
    VOID* found = nullptr;
    if (EFI_ERROR(c.platform.Protocols().LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &found))) {
      return out;
    }
    out["protocol_installed"] = true;
    auto* instance = InstanceFromProtocol(static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(found));
    for (ListLink* t = instance->TableList.Next; t != &instance->TableList; t = t->Next) {
      BootScriptTable* table = TableFromLink(t);
      nlohmann::json entries = nlohmann::json::array();
      for (ListLink* e = table->EntryList.Next; e != &table->EntryList; e = e->Next) {
        BootScriptEntryNode* node = EntryFromLink(e);
        fwp::ScriptEntry decoded = fwp::DecodeScriptEntry(node->Entry, node->EntryLength);
        nlohmann::json item = {{"opcode", fwp::ScriptOpcodeName(decoded.opCode)},
                               {"length", decoded.length},
                               {"text", fwp::FormatScriptEntry(decoded)}};
        if (decoded.width != 0 || decoded.unit != 0) item["width"] = decoded.width;
        if (decoded.address != 0) item["address"] = Hex(decoded.address);
        if (!decoded.values.empty()) item["values"] = decoded.values;
        entries.push_back(item);
      }
      out["open_tables"].push_back(
          {{"table", table->TableName}, {"total_length", table->TotalLength}, {"entries", entries}});
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Boot script (S3 resume) ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_BOOT_SCRIPT_SAVE_PROTOCOL not installed\n";
      return;
    }
    out << "  EFI_BOOT_SCRIPT_SAVE_PROTOCOL installed; open tables: " << j["open_tables"].size() << "\n";
    for (auto& t : j["open_tables"]) {
      out << "  table " << t["table"].get<int>() << ": " << t["entries"].size() << " entries, "
          << t["total_length"].get<uint32_t>() << " bytes (+16 when closed)\n";
      for (auto& e : t["entries"]) out << "    " << e["text"].get<std::string>() << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(BootScriptSection)
}  // namespace fwsim
