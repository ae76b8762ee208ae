// Every status code reported during the boot.
#include "Report.h"
#include "StatusCodeNames.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/PlatformProviders.h"

namespace fwsim {
namespace {

// Copies each recorded status code into a JSON array, in the order the provider holds them, and
// prints one line per entry from that array. Type and value are kept both as hex and as looked-up
// names, so a code can still be identified by number.
class StatusCodesSection : public ReportSection {
 public:
  const char* Name() const override { return "status_codes"; }
  int Order() const override { return 20; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : fwp::PlatformProviders::Of(c.platform).StatusCodes().Reports()) {
      nlohmann::json item = {{"reporter", r.reporter},
                             {"type", Hex(r.type, 8)},
                             {"value", Hex(r.value, 8)},
                             {"kind", StatusCodeTypeName(r.type)},
                             {"meaning", StatusCodeValueName(r.type, r.value)},
                             {"instance", r.instance},
                             {"time_100ns", r.atTime},
                             {"data_bytes", r.data.size()}};
      // The key is absent when the report carried no caller GUID, so readers of the JSON must test
      // for it.
      if (r.hasCallerId) item["caller_id"] = fwp::GuidName(r.callerId);
      out.push_back(item);
    }
    return out;
  }

  // Prints a subset: instance, time and caller GUID stay in the JSON only.
  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Status codes (" << j.size() << ") ==\n";
    for (auto& r : j) {
      out << "  " << r["reporter"].get<std::string>() << ": " << r["kind"].get<std::string>() << ", "
          << r["meaning"].get<std::string>() << " (type " << r["type"].get<std::string>() << " value "
          << r["value"].get<std::string>() << "), " << r["data_bytes"].get<size_t>() << " data bytes\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(StatusCodesSection)
}  // namespace fwsim
