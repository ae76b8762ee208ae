// The PCI functions of the machine as configuration space shows them at the end of the boot:
// address, IDs, class, command register, BARs and interrupt, read without touching the trace.
#include <cstdio>

#include "Report.h"

namespace fwsim {
namespace {

// Walks the bus, device and function numbers of the PCI Express window, collects the functions
// found there into JSON, and prints them as text. Json does all the hardware reading and turns
// most register values into fixed-width hex strings. Text works from that JSON alone, so the keys
// and hex widths of the two must stay in step. ClassName picks the readable kind from the upper
// two bytes of the class code; a pair it does not list falls back to the full six-digit number.
std::string ClassName(uint32_t classCode) {
  switch (classCode >> 8) {
    case 0x0101: return "IDE controller";
    case 0x0106: return "SATA controller";
    case 0x0200: return "Ethernet controller";
    case 0x0300: return "VGA controller";
    case 0x0403: return "HD Audio controller";
    case 0x0600: return "host bridge";
    case 0x0601: return "ISA (LPC) bridge";
    case 0x0604: return "PCI bridge";
    case 0x0C03: return "USB controller";
    case 0x0C05: return "SMBus controller";
    default: return "class " + Hex(classCode, 6);
  }
}

class PciSection : public ReportSection {
 public:
  const char* Name() const override { return "pci"; }
  int Order() const override { return 950; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json functions = nlohmann::json::array();
    fwp::PciExpressWindow& window = c.platform.Hardware().Pcie();
    // The counters are wider than the address parts they form: a uint8_t bus would wrap from 255
    // to 0 and the loop would not end.
    for (unsigned bus = 0; bus < 256; ++bus) {
      for (unsigned dev = 0; dev < 32; ++dev) {
        for (unsigned fn = 0; fn < 8; ++fn) {
          const fwp::PciFunction* f = window.Find(static_cast<uint8_t>(bus), static_cast<uint8_t>(dev), static_cast<uint8_t>(fn));
          if (f == nullptr) continue;
          using P = fwp::PciFunction;
          // Three single-byte reads, lowest byte first: 0x01, 0x06, 0x01 make 0x010601, which
          // ClassName shifts to 0x0106, a SATA controller.
          const uint32_t classCode = f->Peek(P::kClassCode, 1) | f->Peek(P::kClassCode + 1, 1) << 8 |
                                     f->Peek(P::kClassCode + 2, 1) << 16;
          char address[16];
          std::snprintf(address, sizeof address, "%02X:%02X.%u", bus, dev, fn);
          nlohmann::json bars = nlohmann::json::array();
          // The bound is inclusive because 0x24 is the offset of the sixth and last BAR of a type
          // 0 header.
          for (uint16_t reg = P::kBar0; reg <= 0x24; reg += 4) bars.push_back(Hex(f->Peek(reg, 4), 8));
          functions.push_back({{"address", address},
                               {"vendor", Hex(f->Peek(P::kVendorId, 2), 4)},
                               {"device", Hex(f->Peek(P::kDeviceId, 2), 4)},
                               {"revision", Hex(f->Peek(P::kRevisionId, 1), 2)},
                               {"class", Hex(classCode, 6)},
                               {"kind", ClassName(classCode)},
                               {"command", Hex(f->Peek(P::kCommand, 2), 4)},
                               {"bars", bars},
                               {"interrupt_line", f->Peek(P::kInterruptLine, 1)},
                               {"interrupt_pin", f->Peek(P::kInterruptPin, 1)}});
        }
      }
    }
    return {{"count", functions.size()}, {"functions", functions}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== PCI functions (" << j["count"].get<size_t>() << ") ==\n";
    for (auto& f : j["functions"]) {
      out << "  " << f["address"].get<std::string>() << "  " << f["vendor"].get<std::string>() << ":"
          << f["device"].get<std::string>() << " rev " << f["revision"].get<std::string>() << "  "
          << f["kind"].get<std::string>() << ", command " << f["command"].get<std::string>();
      // Pin 0 means the function uses no interrupt pin, so its line register would tell the reader
      // nothing.
      if (f["interrupt_pin"].get<unsigned>() != 0) out << ", IRQ " << f["interrupt_line"].get<unsigned>();
      std::string bars;
      for (auto& b : f["bars"]) {
        // This literal must match the eight-digit form Json gives a zero register; with another
        // width the empty BARs would be printed too.
        if (b != "0x00000000") bars += " " + b.get<std::string>();
      }
      if (!bars.empty()) out << ", BARs" << bars;
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(PciSection)
}  // namespace fwsim
