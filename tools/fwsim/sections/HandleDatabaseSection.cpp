// The handle database as a firmware shell lists it: every live handle by its number, each
// protocol on it with the image that installed it, and who has it open and how.
#include "Report.h"
#include "platform/core/GuidNames.h"

namespace fwsim {
namespace {

// Lists the live handles with their protocols and the opens on each protocol. Json walks the
// database from handle to protocol to open record, replacing handle values with the database's
// numbers and passing attribute bits to OpenAttributes for naming. Text prints one line per handle
// from that tree. It shows less than the JSON holds: the installing image and the open count
// appear only there.
std::string OpenAttributes(UINT32 a) {
  static const std::pair<UINT32, const char*> names[] = {
      {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, "BY_HANDLE_PROTOCOL"}, {EFI_OPEN_PROTOCOL_GET_PROTOCOL, "GET_PROTOCOL"},
      {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, "TEST_PROTOCOL"}, {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, "BY_CHILD_CONTROLLER"},
      {EFI_OPEN_PROTOCOL_BY_DRIVER, "BY_DRIVER"}, {EFI_OPEN_PROTOCOL_EXCLUSIVE, "EXCLUSIVE"}};
  std::string out;
  for (auto& [bit, name] : names) {
    // Names are joined in table order, so BY_DRIVER with EXCLUSIVE gives "BY_DRIVER|EXCLUSIVE".
    // Bits outside the table are not shown once a known one has matched.
    if ((a & bit) != 0) out += (out.empty() ? "" : "|") + std::string(name);
  }
  // With no known bit set, the raw value is shown in hex, which also covers 0.
  return out.empty() ? Hex(a, 2) : out;
}

class HandleDatabaseSection : public ReportSection {
 public:
  const char* Name() const override { return "handles"; }
  int Order() const override { return 910; }

  nlohmann::json Json(ReportContext& c) const override {
    fwp::ProtocolDatabase& db = c.platform.Protocols();
    nlohmann::json handles = nlohmann::json::array();
    for (EFI_HANDLE h : db.Handles()) {
      const fwp::HandleRecord* record = db.Lookup(h);
      // A handle without a record is skipped. The count below is taken from the finished array, so
      // it agrees with what is listed.
      if (record == nullptr) continue;
      nlohmann::json protocols = nlohmann::json::array();
      for (auto& p : record->protocols) {
        nlohmann::json opens = nlohmann::json::array();
        for (const fwp::OpenRecord& o : p->opens) {
          // Agent and controller are stored as numbers from the same database, so a reader can
          // match them with the "handle" values of other entries.
          opens.push_back({{"agent", db.HandleNumber(o.agent)},
                           {"controller", db.HandleNumber(o.controller)},
                           {"attributes", OpenAttributes(o.attributes)},
                           {"count", o.openCount}});
        }
        protocols.push_back({{"protocol", fwp::GuidName(p->guid)}, {"installed_by", p->installedBy}, {"opens", opens}});
      }
      handles.push_back({{"handle", record->serial}, {"protocols", protocols}});
    }
    return {{"count", handles.size()}, {"handles", handles}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Handles (" << j["count"].get<size_t>() << ") ==\n";
    for (auto& h : j["handles"]) {
      out << "  " << h["handle"].get<uint64_t>() << ":";
      for (auto& p : h["protocols"]) {
        out << " " << p["protocol"].get<std::string>();
        for (auto& o : p["opens"]) {
          out << " [" << o["attributes"].get<std::string>() << " by " << o["agent"].get<uint64_t>();
          // A controller number of 0 is treated as none and left out: "[BY_DRIVER by 5 for 12]"
          // becomes "[GET_PROTOCOL by 5]" for an open without a controller.
          if (o["controller"].get<uint64_t>() != 0) out << " for " << o["controller"].get<uint64_t>();
          out << "]";
        }
      }
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(HandleDatabaseSection)
}  // namespace fwsim
