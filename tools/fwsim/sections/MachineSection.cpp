// The machine: accesses to physical addresses nothing claims (no device window, low memory or
// RAM). They read all ones and their writes are dropped, as on a PC's bus; every access of one
// kind and width at one address is one line with its count, in the order first seen.
#include <map>
#include <tuple>

#include "Report.h"

namespace fwsim {
namespace {

class MachineSection : public ReportSection {
 public:
  const char* Name() const override { return "machine"; }
  int Order() const override { return 15; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json unclaimed = nlohmann::json::array();
    std::map<std::tuple<fwp::Dir, uint64_t, uint32_t>, size_t> seen;
    for (const fwp::Access& a : c.platform.Hardware().UnclaimedMemory()) {
      auto [at, fresh] = seen.try_emplace({a.dir, a.address, a.width}, unclaimed.size());
      if (!fresh) {
        unclaimed[at->second]["count"] = unclaimed[at->second]["count"].get<uint64_t>() + 1;
        continue;
      }
      unclaimed.push_back({{"access", a.dir == fwp::Dir::Read ? "read" : "write"},
                           {"address", Hex(a.address, 8)},
                           {"width", a.width},
                           {"value", Hex(a.value, 2 * a.width)},
                           {"count", 1}});
    }
    return {{"unclaimed_accesses", c.platform.Hardware().UnclaimedMemory().size()}, {"unclaimed", unclaimed}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Machine ==\n";
    if (j["unclaimed"].empty()) {
      out << "  every memory access was claimed by a device, low memory or RAM\n";
      return;
    }
    for (auto& u : j["unclaimed"]) {
      const bool read = u["access"] == "read";
      out << "  unclaimed MMIO " << u["access"].get<std::string>() << " at " << u["address"].get<std::string>() << " ("
          << 8 * u["width"].get<int>() << "-bit"
          << (read ? ", read as all ones" : ", " + u["value"].get<std::string>() + " dropped") << ")";
      if (u["count"].get<uint64_t>() > 1) out << " x" << u["count"].get<uint64_t>();
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(MachineSection)
}  // namespace fwsim
