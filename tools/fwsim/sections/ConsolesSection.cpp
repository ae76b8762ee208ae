// The system table's consoles: which consoles are behind ConIn, ConOut and StdErr after boot.
#include "Report.h"
#include "platform/board/components/ConsoleBoard.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/core/Platform.h"

namespace fwsim {
namespace {

// Names the consoles behind the system table's three console slots by their device paths. Json
// walks the member lists of the board's splitters and passes each member's handle to ConsoleName,
// which gives some text even when there is no handle or no path. Text then prints one line per
// slot, or a single line when the board has no splitter.
std::string ConsoleName(fwp::ProtocolDatabase& db, EFI_HANDLE handle) {
  if (handle == nullptr) return "platform log";
  VOID* path = nullptr;
  if (EFI_ERROR(db.HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)) || path == nullptr) {
    return "handle without a device path";
  }
  return fwp::DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
}

class ConsolesSection : public ReportSection {
 public:
  const char* Name() const override { return "consoles"; }
  int Order() const override { return 44; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::ConsoleBoard* board = c.boot.Component<fwp::ConsoleBoard>();
    // Out() alone stands for the whole set: In() and Err() are dereferenced below without a test,
    // so they must exist whenever Out() does.
    if (board == nullptr || board->Out() == nullptr) return {{"splitter", false}};
    fwp::ProtocolDatabase& db = c.platform.Protocols();
    auto outputs = [&](fwp::TextOutSplitter* s) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& m : s->Members()) list.push_back(ConsoleName(db, m.handle));
      return list;
    };
    nlohmann::json in = nlohmann::json::array();
    for (const auto& m : board->In()->Members()) in.push_back(ConsoleName(db, m.handle));
    return {{"splitter", true}, {"ConIn", in}, {"ConOut", outputs(board->Out())}, {"StdErr", outputs(board->Err())}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Consoles ==\n";
    // Without a splitter the three slot keys are absent, so the loop below must not be reached.
    if (!j["splitter"].get<bool>()) {
      out << "  the platform's own consoles only\n";
      return;
    }
    // These names double as the JSON keys, so they must match the ones Json writes.
    for (const char* name : {"ConIn", "ConOut", "StdErr"}) {
      out << "  " << name << ":";
      if (j[name].empty()) out << " (none)";
      // The first console follows a space and later ones a comma, as in "ConOut: A, B". An empty
      // list skips the loop and keeps just "(none)".
      bool first = true;
      for (const auto& console : j[name]) {
        out << (first ? " " : ", ") << console.get<std::string>();
        first = false;
      }
      out << "\n";
    }
  }
};

}  // namespace

FW_REPORT_SECTION(ConsolesSection)

}  // namespace fwsim
