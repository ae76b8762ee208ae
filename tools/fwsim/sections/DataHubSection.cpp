// The data hub at the end of boot: every record it holds (read with GetNextDataRecord, as any
// consumer reads them), its filter drivers (through the hub's Inspect.h: no protocol member
// shows them), and what was written to the error console, where DebugRecordEcho prints the debug
// text of the records.
#include <cstring>

#include "Report.h"
#include "data_hub/Inspect.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/DataHubRecords.h"
#include "platform/providers/PlatformProviders.h"

namespace fwsim {
namespace {

// Shows the data hub's records and filter drivers together with the text of the error console.
// Json reads records through the installed protocol but takes filters from the driver's own
// structures, which works only if the protocol is that driver's. Records that decode as status
// codes pass through DecodedJson, and DecodedText later turns that object into one line, using
// Escaped to keep line breaks in debug text from splitting it. The console text is independent of
// the hub and is printed even when no hub is installed.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

nlohmann::json DecodedJson(const fwp::DecodedStatusCode& d) {
  nlohmann::json j = {{"type", Hex(d.type, 8)}, {"value", Hex(d.value, 8)}, {"instance", d.instance},
                      {"caller_id", fwp::GuidName(d.callerId)}};
  if (d.hasData) j["data_type"] = fwp::GuidName(d.dataType);
  // The text is converted from UTF-16 for the JSON. The unterminated key is written only when it
  // is true, so its absence beside a "debug_text" means the terminator was found.
  if (d.debugText) {
    j["debug_text"] = fwp::Utf16ToUtf8(*d.debugText);
    if (!d.debugTextTerminated) j["debug_text_unterminated"] = true;
  }
  if (d.driverImage) j["image"] = *d.driverImage;
  if (d.driverStatus) j["entry_status"] = StatusName(*d.driverStatus);
  return j;
}

std::string DecodedText(const nlohmann::json& d) {
  std::string out = "status code type " + d["type"].get<std::string>() + " value " + d["value"].get<std::string>();
  // With the escaping, a debug text of "Hi" followed by CR and LF prints as "Hi\r\n" within the
  // quotes, on the record's own line.
  if (d.contains("debug_text")) out += ": \"" + Escaped(d["debug_text"].get<std::string>()) + "\"";
  if (d.contains("image")) {
    // "entry_status" is read on the strength of "image" alone, so a decoded record that has
    // driverImage must have driverStatus too.
    out += ": " + d["image"].get<std::string>() + " returned " + d["entry_status"].get<std::string>();
  }
  return out;
}

// More records than any boot makes: the bound of the read loop.
constexpr size_t kMaxRecords = 1u << 20;

class DataHubSection : public ReportSection {
 public:
  const char* Name() const override { return "data_hub"; }
  std::vector<std::string> Subjects() const override { return {"DataHubService"}; }
  int Order() const override { return 40; }

  nlohmann::json Json(ReportContext& c) const override {
    // The error console is captured before the protocol is looked up, so the early return below
    // still carries it, along with empty record and filter arrays.
    nlohmann::json out = {{"protocol_installed", false},
                          {"records", nlohmann::json::array()},
                          {"filters", nlohmann::json::array()},
                          {"error_console", fwp::PlatformProviders::Of(c.platform).StdErr().Utf8()}};
    VOID* found = nullptr;
    if (EFI_ERROR(c.platform.Protocols().LocateProtocol(&EFI_DATA_HUB_PROTOCOL_GUID, nullptr, &found))) return out;
    out["protocol_installed"] = true;
    auto* protocol = static_cast<EFI_DATA_HUB_PROTOCOL*>(found);
    // A null result means the located protocol is not this driver's. The record loop still runs in
    // that case, as it needs just the protocol; the filters and "next_count" are what is lost.
    const DataHubView* hub = InspectDataHub(protocol);
    if (hub != nullptr) out["next_count"] = Hex(hub->NextMonotonicCount, 16);
    // Every record in log order: a count of 0 asks for the first, and 0 comes back after the last.
    UINT64 count = 0;
    // The bound guarantees an end even if an implementation never hands back a count of 0.
    for (size_t read = 0; read < kMaxRecords; ++read) {
      EFI_DATA_RECORD_HEADER* r = nullptr;
      // count is both input and output: it selects the record to return and is then replaced by
      // the count of the one after it. An empty hub or a failed read ends the loop and keeps the
      // records read so far.
      if (EFI_ERROR(protocol->GetNextRecord(protocol, &count, nullptr, &r)) || r == nullptr) break;
      nlohmann::json item = {{"count", Hex(r->LogMonotonicCount, 16)},
                             {"class", Hex(r->DataRecordClass)},
                             {"class_name", fwp::RecordClassName(r->DataRecordClass)},
                             {"record_guid", fwp::GuidName(r->DataRecordGuid)},
                             {"producer", fwp::GuidName(r->ProducerName)},
                             {"time", fwp::FormatLogTime(r->LogTime)},
                             {"header_size", r->HeaderSize},
                             {"record_size", r->RecordSize}};
      if (auto decoded = fwp::DecodeStatusCodeRecord(r)) item["status_code"] = DecodedJson(*decoded);
      out["records"].push_back(item);
      // This test must follow the push, because the last record arrives together with a count of
      // 0. With three records the third call sets count to 0, and testing earlier would lose that
      // record.
      if (count == 0) break;
    }
    if (hub == nullptr) {
      out["filters_unknown"] = "the installed EFI_DATA_HUB_PROTOCOL is not the data hub driver's";
      return out;
    }
    // The callback appends straight to out, so filters visited before a failure stay in the list.
    INTN filters = InspectDataHubFilters(hub, [&out](const DataHubFilterView& f) {
      static constexpr EFI_GUID kAny = {};
      nlohmann::json item = {{"tpl", f.Tpl},
                             {"class", Hex(f.ClassFilter)},
                             {"class_name", fwp::RecordClassName(f.ClassFilter)},
                             {"record_guid", std::memcmp(&f.FilterDataRecordGuid, &kAny, sizeof kAny) == 0
                                                 ? std::string("any")
                                                 : fwp::GuidName(f.FilterDataRecordGuid)},
                             {"handed_records", f.HandedRecord != 0}};
      // The position is written only for a filter that has been handed a record. Text shows "none"
      // when the key is missing.
      if (f.HandedRecord) item["last_read"] = Hex(f.LastReadMonotonicCount, 16);
      out["filters"].push_back(item);
    });
    // A negative result marks the list as incomplete rather than emptying it, so Text may print
    // both this reason and some filters.
    if (filters < 0) out["filters_unknown"] = "a filter registration without its signature";
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Data hub ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_DATA_HUB_PROTOCOL not installed\n";
    } else {
      out << "  records: " << j["records"].size() << ", filter drivers: " << j["filters"].size() << "\n";
      for (auto& r : j["records"]) {
        out << "  " << r["count"].get<std::string>() << " " << r["time"].get<std::string>() << " "
            << r["class_name"].get<std::string>() << " " << r["record_guid"].get<std::string>() << " from "
            << r["producer"].get<std::string>() << ", " << r["record_size"].get<uint32_t>() << " bytes";
        if (r.contains("status_code")) out << ": " << DecodedText(r["status_code"]);
        out << "\n";
      }
      if (j.contains("filters_unknown")) out << "  filter drivers not shown: " << j["filters_unknown"].get<std::string>() << "\n";
      for (auto& f : j["filters"]) {
        out << "  filter at TPL " << f["tpl"].get<UINTN>() << ": classes " << f["class_name"].get<std::string>()
            << ", record GUID " << f["record_guid"].get<std::string>() << ", last read "
            << (f.contains("last_read") ? f["last_read"].get<std::string>() : std::string("none")) << "\n";
      }
    }
    // This part stands outside the else branch so that console output appears whether or not the
    // protocol is installed.
    out << "== Error console ==\n";
    const std::string text = j["error_console"].get<std::string>();
    if (text.empty()) out << "  (nothing written)\n";
    size_t start = 0;
    // Each pass prints one line with its indent. "a\r\nb" gives "a" and "b"; a final newline moves
    // start to the end of the text and so adds no blank line, while empty lines in the middle are
    // kept.
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Splitting happens at LF, so the CR of a CR LF pair is still at the end of the line and
      // would otherwise reach the report.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out << "  " << line << "\n";
      // Text without a final newline ends here. Going on would compute the next start from npos.
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
};

}  // namespace
FW_REPORT_SECTION(DataHubSection)
}  // namespace fwsim
