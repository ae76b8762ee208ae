// The memory the platform gave out and still holds: every page allocation in address order with
// its type and the image that asked for it, and the pool blocks counted by type and owner. The
// memory lies in the platform's fixed RAM arena, so the addresses are the same in every run.
#include <map>
#include <tuple>

#include "Report.h"

namespace fwsim {
namespace {

std::string MemoryTypeName(EFI_MEMORY_TYPE type) {
  static const char* names[] = {"ReservedMemory",    "LoaderCode",         "LoaderData",
                                "BootServicesCode",  "BootServicesData",   "RuntimeServicesCode",
                                "RuntimeServicesData", "ConventionalMemory", "UnusableMemory",
                                "ACPIReclaimMemory", "ACPIMemoryNVS",      "MemoryMappedIO",
                                "MemoryMappedIOPortSpace", "PalCode"};
  if (static_cast<size_t>(type) < sizeof names / sizeof names[0]) return names[type];
  return Hex(type, 8);
}

class MemoryMapSection : public ReportSection {
 public:
  const char* Name() const override { return "memory_map"; }
  int Order() const override { return 900; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json pages = nlohmann::json::array();
    std::map<std::tuple<std::string, std::string>, std::pair<size_t, size_t>> pool;  // type, owner
    for (const fwp::Allocation& a : c.platform.Memory().Outstanding()) {
      if (a.pages) {
        pages.push_back({{"type", MemoryTypeName(a.type)},
                         {"start", Hex(a.address, 8)},
                         {"pages", a.size / EFI_PAGE_SIZE},
                         {"owner", a.owner}});
      } else {
        auto& [count, bytes] = pool[{MemoryTypeName(a.type), a.owner}];
        ++count;
        bytes += a.size;
      }
    }
    nlohmann::json pools = nlohmann::json::array();
    for (auto& [key, totals] : pool) {
      pools.push_back({{"type", std::get<0>(key)}, {"owner", std::get<1>(key)}, {"blocks", totals.first},
                       {"bytes", totals.second}});
    }
    return {{"ram_base", Hex(fwp::MemoryManager::kRamBase, 8)},
            {"ram_size", Hex(fwp::MemoryManager::kRamSize, 8)},
            {"pages", pages},
            {"pool", pools}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Memory map (RAM " << j["ram_base"].get<std::string>() << ", " << j["ram_size"].get<std::string>()
        << " bytes) ==\n";
    for (auto& p : j["pages"]) {
      char line[160];
      std::snprintf(line, sizeof line, "  %s  %5zu pages  %-20s %s\n", p["start"].get<std::string>().c_str(),
                    p["pages"].get<size_t>(), p["type"].get<std::string>().c_str(), p["owner"].get<std::string>().c_str());
      out << line;
    }
    for (auto& p : j["pool"]) {
      char line[160];
      std::snprintf(line, sizeof line, "  pool  %5zu blocks %7zu bytes  %-20s %s\n", p["blocks"].get<size_t>(),
                    p["bytes"].get<size_t>(), p["type"].get<std::string>().c_str(), p["owner"].get<std::string>().c_str());
      out << line;
    }
  }
};

}  // namespace
FW_REPORT_SECTION(MemoryMapSection)
}  // namespace fwsim
