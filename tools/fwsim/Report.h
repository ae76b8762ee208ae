// The boot report: sections contributed by each subsystem (FW_REPORT_SECTION, one file each
// under sections/), each writing its part as JSON and as text for a person.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform/board/SystemBoot.h"
#include "platform/core/Platform.h"

namespace fwsim {

struct ReportContext {
  fwp::Platform& platform;
  fwp::SystemBoot& boot;
};

class ReportSection {
 public:
  virtual ~ReportSection() = default;
  virtual const char* Name() const = 0;  // the JSON key
  virtual int Order() const { return 100; }
  // The images whose work the section shows. When none of them ran (not built, or left out by
  // --only) the section's JSON says "ran": false; a section of the platform's own names none.
  virtual std::vector<std::string> Subjects() const { return {}; }
  virtual nlohmann::json Json(ReportContext& context) const = 0;
  virtual void Text(ReportContext& context, const nlohmann::json& json, std::ostream& out) const = 0;
  // Options of `fwsim boot` that belong to this section (bound to members of the section).
  virtual void AddOptions(CLI::App& boot) {}
  // After the boot and the report: act on those options (write files, render). Non-zero fails.
  virtual int AfterBoot(ReportContext& context) { return 0; }
};

using ReportSectionFactory = std::unique_ptr<ReportSection> (*)();
void RegisterReportSection(ReportSectionFactory factory);

using ReportSections = std::vector<std::unique_ptr<ReportSection>>;
ReportSections CreateReportSections();
// The version of the JSON report's layout, its "schema" key. Raised when a key changes meaning or
// goes away; new keys keep it.
inline constexpr int kReportSchema = 1;
// The report: "schema", "settings" (every machine setting in force), and one key per section,
// present in every run; each section object carries "ran".
nlohmann::json BuildReport(const ReportSections& sections, ReportContext& context);
void PrintReport(const ReportSections& sections, ReportContext& context, const nlohmann::json& report,
                 std::ostream& out);

// Shared formatting helpers.
std::string Hex(uint64_t value, int digits = 0);
// Bytes as two upper-case hex digits each, separated by spaces ("0A FF 10").
std::string HexBytes(const uint8_t* data, size_t size);
std::string StatusName(EFI_STATUS status);

#define FW_REPORT_SECTION(Type)                                                             \
  namespace {                                                                               \
  const bool registered_##Type = (::fwsim::RegisterReportSection([]() -> std::unique_ptr<::fwsim::ReportSection> { \
                                    return std::make_unique<Type>();                        \
                                  }),                                                       \
                                  true);                                                    \
  }

}  // namespace fwsim
