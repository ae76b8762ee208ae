// The root hot-plug controllers and the padding reserved behind each, as the PCI bus driver
// stand-in of the board was told late in boot.
#include "Report.h"
#include "platform/board/components/HotPlugBoard.h"

namespace fwsim {
namespace {

// Reports the recorded results of the hot-plug run; nothing here calls the protocol itself. Json()
// copies each controller with its statuses, states and padding descriptors, keeping lengths as
// plain numbers, and Text() turns them into readable amounts. When the run is missing, the JSON
// holds only "ran", so that key has to be tested before the others. For memory descriptors the
// resource name also depends on one flag bit: type 0 with flags 0x06 is prefetchable memory, with
// 0x02 plain memory.
std::string ResourceName(const fwp::PaddingDescriptor& d) {
  switch (d.resourceType) {
    case 0: return (d.specificFlags & 0x04) ? "prefetchable memory" : "memory";
    case 1: return "I/O";
    case 2: return "bus numbers";
    default: return "type " + std::to_string(d.resourceType);
  }
}

// Uses the largest unit that divides the length exactly, so nothing is rounded: 2097152 gives "2
// MiB", 1572864 is no whole number of MiB and gives "1536 KiB", and 100 stays "100". Zero is
// divisible by everything and would come out as "0 MiB", hence the separate tests; it prints as
// "0".
std::string Amount(uint64_t length) {
  if (length != 0 && length % (1024 * 1024) == 0) return std::to_string(length / (1024 * 1024)) + " MiB";
  if (length != 0 && length % 1024 == 0) return std::to_string(length / 1024) + " KiB";
  return std::to_string(length);
}

class HotPlugSection : public ReportSection {
 public:
  const char* Name() const override { return "pci_hot_plug"; }
  std::vector<std::string> Subjects() const override { return {"PciHotPlugInit"}; }
  int Order() const override { return 61; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::HotPlugBoard* board = c.boot.Component<fwp::HotPlugBoard>();
    // Covers both a board without this component and a component that has no run to show. The run
    // is dereferenced only after this test.
    if (board == nullptr || !board->Run()) return {{"ran", false}};
    const fwp::HotPlugRun& run = *board->Run();
    nlohmann::json controllers = nlohmann::json::array();
    for (const auto& hpc : run.controllers) {
      nlohmann::json padding = nlohmann::json::array();
      for (const auto& d : hpc.descriptors) {
        // The raw type and flags are kept beside the derived name, so a reader of the JSON can
        // still see what the name was taken from.
        padding.push_back({{"resource", ResourceName(d)},
                           {"type", d.resourceType},
                           {"specific_flags", Hex(d.specificFlags, 2)},
                           {"granularity", d.granularity},
                           {"range_max", d.rangeMax},
                           {"length", d.length}});
      }
      // The state is recorded twice, once after initialization and once with the padding request,
      // so that a change between the two calls stays visible.
      controllers.push_back({{"path", hpc.controllerPath},
                             {"bus_path_same", hpc.busPathSame},
                             {"initialize", StatusName(hpc.initStatus)},
                             {"event_signalled", hpc.eventSignalled},
                             {"state_after_initialize", Hex(hpc.initState, 4)},
                             {"padding_status", StatusName(hpc.paddingStatus)},
                             {"state_with_padding", Hex(hpc.paddingState, 4)},
                             {"padding_attributes", hpc.paddingAttributes},
                             {"padding_buffer_bytes", hpc.paddingBufferBytes},
                             {"end_tag", hpc.endTagFound},
                             {"padding", padding}});
    }
    return {{"ran", true},
            {"protocol_installed", run.protocolFound},
            {"list_status", StatusName(run.listStatus)},
            {"controllers", controllers}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== PCI hot-plug init ==\n";
    // The order matters: without a run there is no "protocol_installed" key, and the short circuit
    // keeps it from being read. Both cases print the same message.
    if (!j["ran"].get<bool>() || !j["protocol_installed"].get<bool>()) {
      out << "  EFI_PCI_HOT_PLUG_INIT_PROTOCOL not installed\n";
      return;
    }
    out << "  " << j["controllers"].size() << " root hot-plug controllers (GetRootHpcList "
        << j["list_status"].get<std::string>() << ")\n";
    for (auto& hpc : j["controllers"]) {
      out << "    " << hpc["path"].get<std::string>() << (hpc["bus_path_same"].get<bool>() ? "" : " (bus path differs)")
          << ": initialize " << hpc["initialize"].get<std::string>() << ", state "
          << hpc["state_after_initialize"].get<std::string>()
          << (hpc["event_signalled"].get<bool>() ? ", event signalled" : ", event NOT signalled") << "\n";
      out << "      padding " << hpc["padding_status"].get<std::string>() << ", "
          << hpc["padding_buffer_bytes"].get<size_t>() << "-byte buffer, state "
          << hpc["state_with_padding"].get<std::string>() << ", attributes " << hpc["padding_attributes"].get<int>()
          << ":";
      // Puts a space before the first descriptor and a comma before the later ones. With no
      // descriptors the line goes straight from the colon to the end tag remark.
      bool first = true;
      for (auto& d : hpc["padding"]) {
        out << (first ? " " : ", ") << d["resource"].get<std::string>() << " "
            << Amount(d["length"].get<uint64_t>());
        first = false;
      }
      out << (hpc["end_tag"].get<bool>() ? ", end tag" : ", NO end tag") << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(HotPlugSection)
}  // namespace fwsim
