// The CPU I/O protocol: whether it is installed, by which runtime image, and the board's probe
// through it late in boot (the 8259 masks read with two one-byte port reads).
#include "Report.h"
#include "platform/board/components/CpuIoBoard.h"
#include "platform/core/Platform.h"
#include "protocols/CpuIo.h"

namespace fwsim {
namespace {

// Reports who provides the CPU I/O protocol and what the board read through it. Json starts from
// the first handle carrying the protocol, finds its producer in the install log, then looks that
// name up among the loaded images to learn whether the code is runtime code. Each step adds keys
// only if it found something, and the board's probe is added last. Text prints the parts that are
// there.
class CpuIoSection : public ReportSection {
 public:
  const char* Name() const override { return "cpu_io"; }
  std::vector<std::string> Subjects() const override { return {"CpuIoRuntime"}; }
  int Order() const override { return 55; }

  nlohmann::json Json(ReportContext& c) const override {
    fwp::ProtocolDatabase& db = c.platform.Protocols();
    std::vector<EFI_HANDLE> handles = db.HandlesWith(EFI_CPU_IO_PROTOCOL_GUID);
    nlohmann::json out = {{"protocol_installed", !handles.empty()}};
    if (handles.empty()) return out;
    out["handle"] = c.platform.Protocols().HandleNumber(handles[0]);
    // There is no break, so when the protocol was installed on this handle more than once, the
    // last matching log entry names the producer.
    for (auto& e : db.InstallLog()) {
      if (e.installed && e.handle == handles[0] && fwp::SameGuid(e.guid, EFI_CPU_IO_PROTOCOL_GUID)) {
        out["producer"] = e.image;
      }
    }
    for (auto& image : c.boot.Images().Images()) {
      // The contains test must come first: out is not const, so operator[] on a missing key would
      // add a null "producer". Images are matched by name, and when none matches "runtime_image"
      // stays absent.
      if (out.contains("producer") && image->name == out["producer"]) {
        out["runtime_image"] = image->loadedImage.ImageCodeType == EfiRuntimeServicesCode;
      }
    }
    const fwp::CpuIoBoard* board = c.boot.Component<fwp::CpuIoBoard>();
    // The probe is optional. Without it the installation details gathered so far are still
    // returned.
    if (board == nullptr || !board->Probe()) return out;
    const fwp::CpuIoProbe& probe = *board->Probe();
    out["probe"] = {{"port_0x21", Hex(probe.masterMask, 2)},
                    {"port_0xA1", Hex(probe.slaveMask, 2)},
                    {"status", StatusName(probe.status)},
                    {"port_accesses", probe.portAccesses}};
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== CPU I/O ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_CPU_IO_PROTOCOL not installed\n";
      return;
    }
    out << "  EFI_CPU_IO_PROTOCOL installed on handle " << j["handle"].get<uint64_t>();
    if (j.contains("producer")) out << " by " << j["producer"].get<std::string>();
    // The default of false covers both an image that is not runtime code and a producer that
    // matched no loaded image.
    if (j.value("runtime_image", false)) out << " (runtime image)";
    out << "\n";
    if (j.contains("probe")) {
      auto& p = j["probe"];
      out << "  probe: Io.Read port 0x21 -> " << p["port_0x21"].get<std::string>() << ", port 0xA1 -> "
          << p["port_0xA1"].get<std::string>() << " (" << p["status"].get<std::string>() << ", "
          << p["port_accesses"].get<size_t>() << " port accesses)\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(CpuIoSection)
}  // namespace fwsim
