// Every variable at the end of the boot: name, vendor GUID by name, attributes spelled out and the
// data, shown as text where it is printable ASCII or UCS-2 (language codes, strings) and as hex
// bytes otherwise.
#include "Report.h"
#include "platform/core/GuidNames.h"

namespace fwsim {
namespace {

std::string AttributeNames(UINT32 a) {
  std::string out;
  if ((a & EFI_VARIABLE_NON_VOLATILE) != 0) out += "NV";
  if ((a & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) out += out.empty() ? "BS" : "+BS";
  if ((a & EFI_VARIABLE_RUNTIME_ACCESS) != 0) out += out.empty() ? "RT" : "+RT";
  return out.empty() ? Hex(a, 2) : out;
}

// The data as text when every character is printable: ASCII bytes (a trailing NUL allowed), or
// UCS-2 characters below 0x7F ending in a NUL character. Empty otherwise.
std::string AsText(const std::vector<uint8_t>& d) {
  auto printable = [](uint32_t c) { return c >= 0x20 && c < 0x7F; };
  std::string ascii;
  size_t n = d.size() > 0 && d.back() == 0 ? d.size() - 1 : d.size();
  bool ok = n > 0;
  for (size_t i = 0; i < n && ok; ++i) ok = printable(d[i]), ascii += static_cast<char>(d[i]);
  if (ok) return ascii;
  if (d.size() >= 4 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0) {
    std::string wide;
    for (size_t i = 0; i + 2 < d.size(); i += 2) {
      const uint32_t c = d[i] | (uint32_t{d[i + 1]} << 8);
      if (!printable(c)) return {};
      wide += static_cast<char>(c);
    }
    return wide;
  }
  return {};
}

class VariablesSection : public ReportSection {
 public:
  const char* Name() const override { return "variables"; }
  int Order() const override { return 920; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json vars = nlohmann::json::array();
    for (const fwp::Variable& v : c.platform.Variables().All()) {
      nlohmann::json e = {{"name", fwp::Utf16ToUtf8(v.name)},
                          {"guid", fwp::GuidToString(v.guid)},
                          {"vendor", fwp::GuidName(v.guid)},
                          {"attributes", AttributeNames(v.attributes)},
                          {"size", v.data.size()},
                          {"data", HexBytes(v.data.data(), v.data.size())}};
      if (std::string text = AsText(v.data); !text.empty()) e["text"] = text;
      vars.push_back(e);
    }
    return {{"count", vars.size()}, {"variables", vars}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Variables (" << j["count"].get<size_t>() << ") ==\n";
    for (auto& v : j["variables"]) {
      out << "  " << v["name"].get<std::string>() << " (" << v["vendor"].get<std::string>() << ") "
          << v["attributes"].get<std::string>() << ", " << v["size"].get<size_t>() << " bytes: ";
      if (v.contains("text")) {
        out << "\"" << v["text"].get<std::string>() << "\"";
      } else {
        const std::string hex = v["data"].get<std::string>();
        out << (hex.size() > 95 ? hex.substr(0, 95) + " ..." : hex);
      }
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(VariablesSection)
}  // namespace fwsim
