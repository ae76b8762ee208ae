// The system table's configuration table: each entry's GUID by name and where its table lies
// (an address when it is in the machine's RAM or first megabyte, where the drivers put theirs;
// tables the platform itself holds are named as such, their host addresses differing per run).
#include "Report.h"
#include "platform/core/GuidNames.h"

namespace fwsim {
namespace {

class ConfigurationTableSection : public ReportSection {
 public:
  const char* Name() const override { return "configuration_table"; }
  int Order() const override { return 930; }

  nlohmann::json Json(ReportContext& c) const override {
    EFI_SYSTEM_TABLE* st = c.platform.SystemTable();
    nlohmann::json entries = nlohmann::json::array();
    for (UINTN i = 0; i < st->NumberOfTableEntries && st->ConfigurationTable != nullptr; ++i) {
      const EFI_CONFIGURATION_TABLE& e = st->ConfigurationTable[i];
      const uint64_t address = reinterpret_cast<uintptr_t>(e.VendorTable);
      const bool simulated = address < fwp::Machine::kLowMemorySize || c.platform.Hardware().IsRam(address, 1);
      entries.push_back({{"guid", fwp::GuidToString(e.VendorGuid)},
                         {"name", fwp::GuidName(e.VendorGuid)},
                         {"table", simulated ? Hex(address, 8) : std::string("platform memory")}});
    }
    return {{"count", entries.size()}, {"entries", entries}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Configuration table (" << j["count"].get<size_t>() << ") ==\n";
    for (auto& e : j["entries"]) {
      out << "  " << e["name"].get<std::string>() << " (" << e["guid"].get<std::string>() << ") at "
          << e["table"].get<std::string>() << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(ConfigurationTableSection)
}  // namespace fwsim
