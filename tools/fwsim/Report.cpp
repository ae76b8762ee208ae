/*
 * Collects the sections that register themselves during static initialisation, builds one JSON
 * report from them and prints the text form from that same JSON. CreateReportSections must run
 * after registration, and the list given to BuildReport should also go to PrintReport, which finds
 * each part by section name.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/StatusText.h"

namespace fwsim {
namespace {
std::vector<ReportSectionFactory>& Factories() {
  // Built on first use, because registrations run during static initialisation in an unspecified
  // order across files.
  static std::vector<ReportSectionFactory> factories;
  return factories;
}
}  // namespace

void RegisterReportSection(ReportSectionFactory factory) { Factories().push_back(factory); }

ReportSections CreateReportSections() {
  ReportSections out;
  for (auto f : Factories()) out.push_back(f());
  // Sections of equal Order keep their registration order.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->Order() < b->Order(); });
  return out;
}

nlohmann::json BuildReport(const ReportSections& sections, ReportContext& context) {
  nlohmann::json report = nlohmann::json::object();
  report["schema"] = kReportSchema;
  report["settings"] = context.boot.Config().InForce();
  for (auto& section : sections) {
    nlohmann::json part = section->Json(context);
    if (part.is_object()) {
      // True from the start for a section without subjects; otherwise one started image is enough.
      bool ran = section->Subjects().empty();
      for (const std::string& name : section->Subjects()) {
        const fwp::ImageRecord* image = context.boot.Images().Find(name);
        ran |= image != nullptr && image->started;
      }
      part["ran"] = ran;
    }
    report[section->Name()] = part;
  }
  return report;
}

void PrintReport(const ReportSections& sections, ReportContext& context, const nlohmann::json& report,
                 std::ostream& out) {
  for (auto& section : sections) {
    if (!report.contains(section->Name())) continue;
    section->Text(context, report[section->Name()], out);
    out << "\n";
  }
}

std::string Hex(uint64_t value, int digits) {
  char buf[32];
  // digits is a minimum width: 0x1F with 4 gives 0x001F, and longer values are not cut.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", data[i]);
    out += buf;
  }
  return out;
}

std::string StatusName(EFI_STATUS status) {
  if (status == 0xC0000001u) return "0xC0000001 (ran once, unloaded)";
  return fwp::StatusText(status);
}

}  // namespace fwsim
