// The HOB list the platform handed over, record by record as a consumer walks it: each record's
// offset in the list, type and decoded fields. The walk is bounded by the list's own length and
// stops at the end record or at a record whose length is impossible.
#include <cstring>

#include "Report.h"
#include "efi/Hob.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/HobList.h"
#include "platform/providers/PlatformProviders.h"

namespace fwsim {
namespace {

// Decodes the HOB list into one JSON record per HOB and prints the records from that JSON. Json()
// copies the generic header at each offset, checks its length against the list, adds the fields of
// the types it knows and then advances by that length. The printing code does not look at the HOB
// type again: it chooses what to show by which keys a record holds, so the keys set while decoding
// decide the printed line.
std::string ResourceTypeName(UINT32 t) {
  switch (t) {
    case EFI_RESOURCE_SYSTEM_MEMORY: return "system memory";
    case EFI_RESOURCE_MEMORY_MAPPED_IO: return "memory-mapped I/O";
    case EFI_RESOURCE_IO: return "I/O";
    case EFI_RESOURCE_FIRMWARE_DEVICE: return "firmware device";
    case EFI_RESOURCE_MEMORY_RESERVED: return "reserved memory";
    default: return Hex(t, 8);
  }
}

class HobListSection : public ReportSection {
 public:
  const char* Name() const override { return "hob_list"; }
  int Order() const override { return 940; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::HobList& hobs = fwp::PlatformProviders::Of(c.platform).Hobs();
    const uint8_t* data = hobs.Data();
    const size_t size = hobs.Size();
    nlohmann::json records = nlohmann::json::array();
    bool ended = false;
    // Runs only while a whole generic header still fits, so an empty or very short list gives no
    // records. The offset moves at the end of the body, after the record's length has been
    // checked.
    for (size_t at = 0; at + sizeof(EFI_HOB_GENERIC_HEADER) <= size && !ended;) {
      EFI_HOB_GENERIC_HEADER h;
      // Headers and records are copied out before use, so the code does not depend on the
      // alignment of the list's bytes.
      std::memcpy(&h, data + at, sizeof h);
      nlohmann::json r = {{"offset", at}, {"type", Hex(h.HobType, 4)}, {"length", h.HobLength}};
      // A length below the header size could stall the walk, at 0 for ever, and one past the end
      // would lead the copies below outside the list. For example, in a list of 0x100 bytes a
      // record at 0xF0 with length 0x18 would end at 0x108. Such a record is still listed, as "bad
      // length", and ends the walk, because the next offset cannot be known.
      if (h.HobLength < sizeof h || at + h.HobLength > size) {
        r["kind"] = "bad length";
        records.push_back(r);
        break;
      }
      switch (h.HobType) {
        case EFI_HOB_TYPE_HANDOFF:
          // Each structure is copied only if the record is long enough to hold it. A shorter
          // record gets no "kind", and Text then shows its type number instead.
          if (h.HobLength >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
            EFI_HOB_HANDOFF_INFO_TABLE p;
            std::memcpy(&p, data + at, sizeof p);
            r["kind"] = "handoff";
            r["version"] = p.Version;
            r["boot_mode"] = p.BootMode;
            r["memory"] = Hex(p.EfiMemoryBottom, 8) + "-" + Hex(p.EfiMemoryTop, 8);
          }
          break;
        case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR:
          if (h.HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
            EFI_HOB_RESOURCE_DESCRIPTOR d;
            std::memcpy(&d, data + at, sizeof d);
            r["kind"] = "resource";
            r["resource"] = ResourceTypeName(d.ResourceType);
            r["start"] = Hex(d.PhysicalStart, 8);
            r["bytes"] = Hex(d.ResourceLength);
            r["attributes"] = Hex(d.ResourceAttribute, 8);
          }
          break;
        case EFI_HOB_TYPE_GUID_EXTENSION:
          if (h.HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
            EFI_HOB_GUID_TYPE g;
            std::memcpy(&g, data + at, sizeof g);
            r["kind"] = "GUID extension";
            r["name"] = fwp::GuidName(g.Name);
            // What remains after the header and the GUID, 24 bytes together: a record of 32 bytes
            // carries 8 bytes of data.
            r["data_bytes"] = h.HobLength - sizeof g;
          }
          break;
        case EFI_HOB_TYPE_MEMORY_ALLOCATION: r["kind"] = "memory allocation"; break;
        case EFI_HOB_TYPE_FV: r["kind"] = "firmware volume"; break;
        case EFI_HOB_TYPE_CPU: r["kind"] = "CPU"; break;
        case EFI_HOB_TYPE_UNUSED: r["kind"] = "unused"; break;
        case EFI_HOB_TYPE_END_OF_HOB_LIST:
          r["kind"] = "end";
          // Ends the loop through its condition, since a break here would leave only the switch.
          // The end record itself is still added to the list.
          ended = true;
          break;
        default: r["kind"] = "unknown"; break;
      }
      records.push_back(r);
      at += h.HobLength;
    }
    // The walk reads the provider's own copy of the list, so whether the configuration table
    // points to one is reported separately.
    return {{"published", c.platform.ConfigurationTable(EFI_HOB_LIST_GUID) != nullptr},
            {"bytes", size},
            {"records", records}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== HOB list (" << j["bytes"].get<size_t>() << " bytes"
        << (j["published"].get<bool>() ? "" : ", not in the configuration table") << ") ==\n";
    for (auto& r : j["records"]) {
      // The type number stands in for a missing "kind", so a record too short to decode still
      // prints a usable line.
      out << "  +" << r["offset"].get<size_t>() << " " << r.value("kind", r["type"].get<std::string>()) << ", "
          << r["length"].get<unsigned>() << " bytes";
      if (r.contains("resource")) {
        out << ": " << r["resource"].get<std::string>() << " at " << r["start"].get<std::string>() << ", "
            << r["bytes"].get<std::string>() << " bytes, attributes " << r["attributes"].get<std::string>();
      }
      // "name" and "data_bytes" are set together, as are "version" and "memory" below; a test for
      // one key therefore covers its partner.
      if (r.contains("name")) out << ": " << r["name"].get<std::string>() << ", " << r["data_bytes"].get<size_t>() << " data bytes";
      if (r.contains("memory")) out << ": version " << r["version"].get<unsigned>() << ", memory " << r["memory"].get<std::string>();
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(HobListSection)
}  // namespace fwsim
