// The dispatch table: every image in boot order, its entry status and what it installed.
#include <algorithm>
#include <iomanip>

#include "Report.h"
#include "platform/core/GuidNames.h"

namespace fwsim {
namespace {

// Merges the planned boot order with the records of the images that were really handled. Json()
// walks the order first, so an image without a record still gets an entry that says why, and then
// appends the recorded images the order does not name. Text() tells the two sorts of entry apart
// by the "status" key, which only entries made from a record have.
class ImagesSection : public ReportSection {
 public:
  const char* Name() const override { return "images"; }
  int Order() const override { return 10; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = nlohmann::json::array();
    auto describe = [](const fwp::ImageRecord& image) {
      nlohmann::json installed = nlohmann::json::array();
      // The list holds removals as well as installations, in recorded order, so a protocol that
      // was installed and later withdrawn can appear twice with different actions.
      for (auto& e : image.installs) {
        installed.push_back({{"protocol", fwp::GuidName(e.guid)},
                             {"guid", fwp::GuidToString(e.guid)},
                             {"handle", e.handleNumber},
                             {"action", e.installed ? "installed" : "uninstalled"}});
      }
      return nlohmann::json{{"name", image.name},
                            {"state", "built"},
                            {"ran", image.started},
                            {"status", StatusName(image.status)},
                            {"status_value", image.status},
                            {"unloaded", image.unloaded},
                            {"protocols", installed},
                            {"pool_blocks_at_exit", image.poolAtExit}};
    };
    // Every image of the boot order in its place: whether it is built apart from whether it ran
    // and what its entry point returned.
    for (const std::string& name : fwp::BootOrder()) {
      // A record takes precedence; only without one does it matter whether the image is built.
      // "why" is added just for built images, which is the case in which Text reads it.
      if (const fwp::ImageRecord* image = c.boot.Images().Find(name)) {
        out.push_back(describe(*image));
      } else if (!fwp::Dispatcher::ImageBuilt(name)) {
        out.push_back({{"name", name}, {"state", "not built"}, {"ran", false}});
      } else {
        out.push_back({{"name", name},
                       {"state", "built"},
                       {"ran", false},
                       {"why", c.boot.StoppedByReset() ? "the machine was reset before its turn" : "not asked for (--only)"}});
      }
    }
    for (auto& image : c.boot.Images().Images()) {
      auto& order = fwp::BootOrder();
      // Names in the boot order were handled above, so this test keeps them from being listed
      // twice.
      if (std::find(order.begin(), order.end(), image->name) == order.end()) out.push_back(describe(*image));
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Images (boot order) ==\n";
    for (auto& image : j) {
      out << "  " << std::left << std::setw(24) << image["name"].get<std::string>() << " ";
      if (image.contains("status")) {
        out << image["status"].get<std::string>();
      } else {
        out << (image["state"] == "built" ? "not run: " + image["why"].get<std::string>() : "not built");
      }
      // Entries without a record have no "unloaded" key, so the default of false is needed here.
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
