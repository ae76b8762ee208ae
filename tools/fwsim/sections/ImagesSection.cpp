// The dispatch table: every image in boot order, its entry status and what it installed.
#include <algorithm>
#include <iomanip>

#include "Report.h"
#include "platform/core/GuidNames.h"

namespace fwsim {
namespace {

class ImagesSection : public ReportSection {
 public:
  const char* Name() const override { return "images"; }
  int Order() const override { return 10; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = nlohmann::json::array();
    auto describe = [](const fwp::ImageRecord& image) {
      nlohmann::json installed = nlohmann::json::array();
      for (auto& e : image.installs) {
        installed.push_back({{"protocol", fwp::GuidName(e.guid)},
                             {"guid", fwp::GuidToString(e.guid)},
                             {"handle", e.handleNumber},
                             {"action", e.installed ? "installed" : "uninstalled"}});
      }
      return nlohmann::json{{"name", image.name},
                            {"status", StatusName(image.status)},
                            {"status_value", image.status},
                            {"unloaded", image.unloaded},
                            {"protocols", installed},
                            {"pool_blocks_at_exit", image.poolAtExit}};
    };
    // In boot order, with the images that are not built yet in their places.
    for (const std::string& name : fwp::BootOrder()) {
      if (const fwp::ImageRecord* image = c.boot.Images().Find(name)) {
        out.push_back(describe(*image));
      } else if (std::find(c.boot.NotBuilt().begin(), c.boot.NotBuilt().end(), name) != c.boot.NotBuilt().end()) {
        out.push_back({{"name", name}, {"status", "not built"}});
      }
    }
    for (auto& image : c.boot.Images().Images()) {
      auto& order = fwp::BootOrder();
      if (std::find(order.begin(), order.end(), image->name) == order.end()) out.push_back(describe(*image));
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Images (boot order) ==\n";
    for (auto& image : j) {
      out << "  " << std::left << std::setw(24) << image["name"].get<std::string>() << " "
          << image["status"].get<std::string>();
      if (image.value("unloaded", false)) out << "  [unloaded]";
      out << "\n";
      if (image.contains("protocols")) {
        for (auto& p : image["protocols"]) {
          out << "      " << p["action"].get<std::string>() << " " << p["protocol"].get<std::string>() << " on handle "
              << p["handle"].get<uint64_t>() << "\n";
        }
      }
    }
  }
};

}  // namespace
FW_REPORT_SECTION(ImagesSection)
}  // namespace fwsim
