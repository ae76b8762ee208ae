// The 8259 pair after boot: the driver's view through its protocol (vectors, the two saved sets,
// the interrupt line of every PCI function as GetInterruptLine reports it), as the board read it
// late in boot, and the hardware's (each controller's initialisation, mask, edge/level, per-IRQ
// state).
#include "Report.h"
#include "platform/board/components/Pic8259Board.h"
#include "platform/core/Platform.h"
#include "platform/machine/pic8259/Pic8259Pair.h"

namespace fwsim {
namespace {

// Reports the interrupt controller pair from two independent sources and prints both. Json takes
// the protocol's side from the view the probe board stored, and the hardware's side directly from
// the controllers when the report is made, using ControllerJson once for each chip. Either side
// can be absent, and its keys are then left out. Text sees only the JSON, so it tests for those
// keys before it reads them.
nlohmann::json ControllerJson(const fwp::Pic8259Controller& pic) {
  return {{"initialized", pic.Initialized()}, {"vector_base", Hex(pic.VectorBase(), 2)},
          {"mask", Hex(pic.Imr(), 2)},        {"icw3", Hex(pic.Icw3(), 2)},
          {"icw4", Hex(pic.Icw4(), 2)},       {"irr", Hex(pic.Irr(), 2)},
          {"isr", Hex(pic.Isr(), 2)}};
}

class Pic8259Section : public ReportSection {
 public:
  const char* Name() const override { return "legacy_8259"; }
  std::vector<std::string> Subjects() const override { return {"Pic8259"}; }
  int Order() const override { return 56; }

  nlohmann::json Json(ReportContext& c) const override {
    // Set to false first so that the key exists on every path; Text reads it without a check.
    nlohmann::json out = {{"protocol_installed", false}};
    const fwp::Pic8259ProbeBoard* probe = c.boot.Component<fwp::Pic8259ProbeBoard>();
    // The board may not be part of this boot, and its view is empty until it has been taken, so
    // both are tested before the dereference below.
    if (probe != nullptr && probe->View()) {
      const fwp::Legacy8259View& v = *probe->View();
      out["protocol_installed"] = true;
      out["driver"] = {{"irq0_vector", Hex(v.irq0Vector, 2)},          {"irq8_vector", Hex(v.irq8Vector, 2)},
                       {"legacy_mask", Hex(v.legacyMask, 4)},          {"legacy_edge_level", Hex(v.legacyEdgeLevel, 4)},
                       {"protected_mask", Hex(v.protectedMask, 4)},    {"protected_edge_level", Hex(v.protectedEdgeLevel, 4)}};
      nlohmann::json lines = nlohmann::json::array();
      for (const auto& l : v.lines) {
        // The status is stored with each line value because a query can fail for one device and
        // succeed for the next; Text shows it only when it is not EFI_SUCCESS.
        lines.push_back({{"device", l.device}, {"status", StatusName(l.status)}, {"interrupt_line", Hex(l.line, 2)}});
      }
      out["pci_interrupt_lines"] = lines;
    }
    // Not nested in the probe's branch: the controllers' registers are reported even when the
    // protocol was not found.
    if (const fwp::Pic8259Pair* pair = fwp::Pic8259Pair::Of(c.platform.Hardware())) {
      nlohmann::json irqs = nlohmann::json::array();
      for (unsigned irq = 0; irq < 16; ++irq) {
        // IRQs 0 to 7 belong to the master and 8 to 15 to the slave.
        const fwp::Pic8259Controller& pic = irq < 8 ? pair->Master() : pair->Slave();
        // Vector takes the input number within one chip, hence irq & 7, while the pair's mask and
        // edge/level words are indexed by the full IRQ number. IRQ 10 is input 2 of the slave, so
        // with a slave base of 0x70 its vector is 0x72, and its mask is bit 10. The shift binds
        // tighter than the &, so each test isolates one bit.
        irqs.push_back({{"irq", irq},
                        {"vector", Hex(pic.Vector(irq & 7), 2)},
                        {"masked", (pair->Mask() >> irq & 1) != 0},
                        {"trigger", (pair->EdgeLevel() >> irq & 1) != 0 ? "level" : "edge"}});
      }
      // The 16-bit edge/level word is split into its two port bytes: 0x0C00 gives 0x00 for port
      // 0x4D0 and 0x0C for 0x4D1, which makes IRQs 10 and 11 level triggered.
      out["hardware"] = {{"master", ControllerJson(pair->Master())},
                         {"slave", ControllerJson(pair->Slave())},
                         {"edge_level_0x4D0", Hex(pair->EdgeLevel() & 0xFF, 2)},
                         {"edge_level_0x4D1", Hex(pair->EdgeLevel() >> 8, 2)},
                         {"irqs", irqs}};
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Legacy 8259 interrupt controllers ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_LEGACY_8259_PROTOCOL not installed\n";
    } else {
      auto& d = j["driver"];
      out << "  EFI_LEGACY_8259_PROTOCOL installed: IRQ 0 on vector " << d["irq0_vector"].get<std::string>()
          << ", IRQ 8 on vector " << d["irq8_vector"].get<std::string>() << "\n"
          << "  saved sets: protected mask " << d["protected_mask"].get<std::string>() << " edge/level "
          << d["protected_edge_level"].get<std::string>() << "; legacy mask " << d["legacy_mask"].get<std::string>()
          << " edge/level " << d["legacy_edge_level"].get<std::string>() << "\n";
    }
    if (j.contains("hardware")) {
      auto& h = j["hardware"];
      for (const char* name : {"master", "slave"}) {
        auto& p = h[name];
        // The second space after "slave" makes up for its shorter name and keeps the two rows
        // aligned.
        out << "  " << name << (std::string(name) == "master" ? ": " : ":  ") << "vector base "
            << p["vector_base"].get<std::string>() << ", mask " << p["mask"].get<std::string>() << ", ICW3 "
            << p["icw3"].get<std::string>() << ", ICW4 " << p["icw4"].get<std::string>()
            << (p["initialized"].get<bool>() ? "" : " (never initialised)") << "\n";
      }
      out << "  edge/level 0x4D0 " << h["edge_level_0x4D0"].get<std::string>() << ", 0x4D1 "
          << h["edge_level_0x4D1"].get<std::string>() << "\n  IRQ:";
      for (auto& irq : h["irqs"]) {
        // substr(2) drops the "0x" prefix to keep the row short: IRQ 10 on vector 0x72, masked and
        // level triggered, prints as 10=72mL.
        out << " " << irq["irq"].get<unsigned>() << "=" << irq["vector"].get<std::string>().substr(2)
            << (irq["masked"].get<bool>() ? "m" : "") << (irq["trigger"] == "level" ? "L" : "");
      }
      out << "   (vector; m masked, L level triggered)\n";
    }
    if (j.contains("pci_interrupt_lines")) {
      out << "  PCI interrupt lines (GetInterruptLine):\n";
      for (auto& l : j["pci_interrupt_lines"]) {
        out << "    " << l["device"].get<std::string>() << ": " << l["interrupt_line"].get<std::string>();
        if (l["status"] != "EFI_SUCCESS") out << " (" << l["status"].get<std::string>() << ")";
        out << "\n";
      }
    }
  }
};

}  // namespace
FW_REPORT_SECTION(Pic8259Section)
}  // namespace fwsim
