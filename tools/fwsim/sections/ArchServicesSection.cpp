// The security protocol's answers and the CRC32 section extractor's results, as the platform's
// section-extraction code saw them late in boot (an intact and a damaged section).
#include "Report.h"
#include "platform/board/components/ArchServicesBoard.h"

namespace fwsim {
namespace {

// Reports what the board recorded when it exercised the security protocol and the CRC32 section
// extractor. Json copies the recorded run into a JSON object, turning authentication bits into
// words through AuthMeaning, and Text prints from that object without going back to the board. The
// two are tied by key names: Json leaves a key out when its value has no meaning, and Text tests
// for such a key before reading it. A run that did not take place is reduced to a single false
// "ran", which Text must check first.
std::string AuthMeaning(UINT32 auth) {
  std::string out;
  auto add = [&out](const char* text) { out += out.empty() ? text : std::string(", ") + text; };
  // The bits are tested independently, so several phrases can be joined: 0xA gives "check value
  // present, check failed" and 0x3 gives "check value present, waived by the security policy".
  if (auth & 0x2) add("check value present");
  if (auth & 0x1) add("waived by the security policy");
  if (auth & 0x8) add("check failed");
  // Success has no bit of its own here. It is inferred from 0x2 being set while both 0x1 and 0x8
  // are clear, so 0x2 alone gives "check value present, checked, correct".
  if ((auth & 0x2) && !(auth & 0x9)) add("checked, correct");
  return out.empty() ? "none" : out;
}

class ArchServicesSection : public ReportSection {
 public:
  const char* Name() const override { return "security_and_sections"; }
  std::vector<std::string> Subjects() const override { return {"SecurityStub", "Crc32SectionExtractor"}; }
  int Order() const override { return 60; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::ArchServicesBoard* board = c.boot.Component<fwp::ArchServicesBoard>();
    if (board == nullptr || !board->Run()) return {{"ran", false}};
    const fwp::ArchServicesRun& run = *board->Run();
    nlohmann::json sections = nlohmann::json::array();
    for (const auto& s : run.sections) {
      nlohmann::json item = {{"section", s.name}, {"status", StatusName(s.status)}};
      // The authentication and payload keys are written for successful extractions only. After an
      // error the item holds just the section name and its status.
      if (!EFI_ERROR(s.status)) {
        item["authentication_status"] = Hex(s.authenticationStatus, 8);
        item["meaning"] = AuthMeaning(s.authenticationStatus);
        item["payload_bytes"] = s.payloadBytes;
        item["payload_matches"] = s.payloadMatches;
        if (run.securityFound) item["file_authentication"] = StatusName(s.fileAuthentication);
      }
      sections.push_back(item);
    }
    nlohmann::json out = {{"ran", true},
                          {"security_installed", run.securityFound},
                          {"extractor_installed", run.extractorFound},
                          {"policy_override", run.policyOverride},
                          {"sections", sections}};
    // The key is tied to securityFound, since without the protocol there is no answer to show.
    // Text relies on its absence to drop that part of the line.
    if (run.securityFound) out["file_without_path"] = StatusName(run.nullFileAnswer);
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Security and CRC32 section extraction ==\n";
    // This must come before the other reads: j is const, and operator[] on a const object does not
    // tolerate a missing key.
    if (!j["ran"].get<bool>()) {
      out << "  not exercised\n";
      return;
    }
    out << "  EFI_SECURITY_ARCH_PROTOCOL " << (j["security_installed"].get<bool>() ? "installed" : "not installed");
    if (j.contains("file_without_path")) {
      out << "; a file without a device path: " << j["file_without_path"].get<std::string>();
    }
    out << "\n  CRC32 section extraction " << (j["extractor_installed"].get<bool>() ? "installed" : "not installed")
        << (j["policy_override"].get<bool>() ? " (security policy override present)" : "") << "\n";
    for (auto& s : j["sections"]) {
      out << "    " << s["section"].get<std::string>() << " section: " << s["status"].get<std::string>();
      // This one key stands for the whole group that Json writes together on success, so the
      // payload and meaning keys need no tests of their own.
      if (s.contains("authentication_status")) {
        out << ", " << s["payload_bytes"].get<size_t>() << " payload bytes"
            << (s["payload_matches"].get<bool>() ? "" : " (DIFFERENT from the section)") << ", authentication "
            << s["authentication_status"].get<std::string>() << " (" << s["meaning"].get<std::string>() << ")";
        if (s.contains("file_authentication")) {
          out << "; security answers " << s["file_authentication"].get<std::string>();
        }
      }
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(ArchServicesSection)
}  // namespace fwsim
