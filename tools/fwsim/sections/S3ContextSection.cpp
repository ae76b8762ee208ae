// The S3 resume context after S3Save: the record named by "AcpiGlobalVariable" with each field
// checked against what it should point at, the closed boot script decoded from its ACPI NVS
// copy, and the legacy BIOS calls that produced the block below 1 MB.
#include "Report.h"
#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "platform/board/components/AcpiBoard.h"
#include "platform/providers/BootScriptDecoder.h"
#include "protocols/AcpiS3Save.h"

namespace fwsim {
namespace {

// Follows the resume record from a variable to the memory it names, and reports each thing it
// points at. Json reads the variable, then the record, then the areas behind its fields; Readable
// guards the reads through those addresses, and Block describes the allocation an address lies in.
// Json returns early when the variable or the record cannot be used, and Text recognises how far
// it got by the keys "record" and "nvs_area". The board adds the save status, the legacy BIOS
// calls and a check of the record's unwritten bytes.
const char* MemoryTypeName(EFI_MEMORY_TYPE type) {
  switch (type) {
    case EfiACPIMemoryNVS: return "ACPI NVS";
    case EfiACPIReclaimMemory: return "ACPI reclaim";
    case EfiBootServicesData: return "boot services data";
    default: return "other";
  }
}

// The bytes readable at `address` within the block the platform handed out there; 0 when the
// address is not in one.
size_t Readable(ReportContext& c, uint64_t address) {
  const fwp::Allocation* a = c.platform.Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  if (a == nullptr || address == 0) return 0;
  // Counts from the address to the end of its allocation, not the whole allocation: 0x10C0 in a
  // 0x100-byte block at 0x1000 leaves 0x40 bytes.
  return a->address + a->size - address;
}

// Reports the size of the whole allocation, while Readable gives what is left after the address.
// Outside a known allocation only "address" is set, and Text then prints the bare number.
nlohmann::json Block(ReportContext& c, uint64_t address) {
  nlohmann::json out = {{"address", Hex(address, 8)}};
  const fwp::Allocation* a = c.platform.Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  if (a != nullptr && address != 0) {
    out["memory"] = MemoryTypeName(a->type);
    out["size"] = a->size;
  }
  return out;
}

class S3ContextSection : public ReportSection {
 public:
  const char* Name() const override { return "s3_context"; }
  std::vector<std::string> Subjects() const override { return {"AcpiS3Context"}; }
  int Order() const override { return 65; }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = {{"protocol_installed", false}};
    VOID* found = nullptr;
    out["protocol_installed"] =
        !EFI_ERROR(c.platform.Protocols().LocateProtocol(&EFI_ACPI_S3_SAVE_PROTOCOL_GUID, nullptr, &found));
    const fwp::AcpiBoard* board = c.boot.Component<fwp::AcpiBoard>();
    if (board != nullptr) {
      const char* modes[] = {"present", "late", "absent"};
      // The mode's numeric value is the index, so the names must stay in the order of the
      // enumeration, and a new mode needs a name here.
      out["legacy_bios_mode"] = modes[static_cast<int>(board->Mode())];
      if (board->S3SaveStatus()) out["s3save"] = StatusName(*board->S3SaveStatus());
    }
    auto variable = c.platform.Variables().Find(ACPI_GLOBAL_VARIABLE_NAME, ACPI_GLOBAL_VARIABLE_GUID);
    // The variable holds a 32-bit address, so any size other than 4 is not taken as one. Without
    // "record" in the JSON, Text prints that there is no record and stops.
    if (!variable || variable->data.size() != 4) return out;
    uint32_t address = 0;
    std::memcpy(&address, variable->data.data(), 4);
    out["record"] = Hex(address, 8);
    // The whole record must lie inside a known allocation before the cast below may be read. Here
    // "record" is already set but "nvs_area" is not, so Text prints the address and leaves out the
    // fields.
    if (Readable(c, address) < sizeof(AcpiS3ContextRecord)) return out;
    const auto& r = *reinterpret_cast<const AcpiS3ContextRecord*>(static_cast<uintptr_t>(address));

    out["nvs_area"] = Block(c, r.NvsAreaBase);
    out["nvs_area"]["declared_size"] = Hex(r.NvsAreaSize);
    // The end of the block is tested, not just its start; a block that ends exactly at 0x100000
    // still counts as below 1 MB, and a zero base does not.
    out["low_memory"] = {{"address", Hex(r.LowMemoryBase, 5)},
                         {"below_1mb", r.LowMemoryBase != 0 && r.LowMemoryBase + ACPI_S3_LEGACY_MEMORY_SIZE <= 0x100000}};
    out["facs"] = Block(c, r.FacsBase);
    size_t facsBytes = Readable(c, r.FacsBase);
    // The length test comes first and short-circuits: a null or unknown FacsBase has 0 readable
    // bytes, so the signature is not read through it.
    out["facs"]["signature_ok"] =
        facsBytes >= 4 && *reinterpret_cast<const UINT32*>(static_cast<uintptr_t>(r.FacsBase)) == EFI_ACPI_FACS_SIGNATURE;
    // The shift by 20 divides by 1 MiB and drops the remainder: 0x40000000 bytes give 1024.
    out["total_memory"] = {{"bytes", Hex(r.TotalMemoryLength)}, {"mib", r.TotalMemoryLength >> 20}};
    // The board can only judge the record it tracks itself, so its check is used only if that is
    // the very record the variable names, compared by address.
    if (board != nullptr && board->ContextRecord() != nullptr && board->ContextRecord()->Record() == &r) {
      out["unwritten_bytes_intact"] = board->ContextRecord()->UnwrittenBytesIntact();
    }

    out["script"] = Block(c, r.ScriptTableBase);
    // The decoder is given the bytes left in the allocation as its limit, not a length taken from
    // the script. With nothing readable the script keeps just its address, and Text skips the
    // listing because "entries" is missing.
    if (size_t size = Readable(c, r.ScriptTableBase); size != 0) {
      fwp::ScriptImage image = fwp::DecodeScriptImage(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.ScriptTableBase)), size);
      out["script"]["table_length"] = image.tableLength;
      out["script"]["terminated"] = image.terminated;
      if (!image.error.empty()) out["script"]["error"] = image.error;
      nlohmann::json entries = nlohmann::json::array();
      for (auto& e : image.entries) entries.push_back(fwp::FormatScriptEntry(e));
      out["script"]["entries"] = entries;
    }

    if (board != nullptr && board->LegacyBios() != nullptr) {
      nlohmann::json calls = nlohmann::json::array();
      for (auto& call : board->LegacyBios()->FarCalls()) {
        // Entry and return addresses are written as segment:offset pairs. The comparison with
        // FALSE turns the EFI BOOLEAN, an integer type, into a JSON boolean; stored as a number it
        // would make get<bool>() in Text throw.
        calls.push_back({{"entry", Hex(call.segment, 4) + ":" + Hex(call.offset, 4)},
                         {"ax", Hex(call.in.X.AX, 4)},
                         {"cx", call.in.X.CX},
                         {"region_open", call.regionOpen},
                         {"returned", Hex(call.out.X.DS, 4) + ":" + Hex(call.out.X.BX, 4)},
                         {"failed", call.failed != FALSE}});
      }
      out["far_calls"] = calls;
      nlohmann::json region = nlohmann::json::array();
      for (auto& call : board->LegacyRegion()->Calls()) {
        region.push_back(call.member + "(" + Hex(call.start, 5) + ", " + Hex(call.length, 5) + ")");
      }
      out["legacy_region"] = region;
    }
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== S3 resume context ==\n";
    out << "  EFI_ACPI_S3_SAVE_PROTOCOL " << (j["protocol_installed"].get<bool>() ? "installed" : "not installed");
    if (j.contains("s3save")) out << "; S3Save " << j["s3save"].get<std::string>();
    if (j.contains("legacy_bios_mode")) out << "; legacy BIOS " << j["legacy_bios_mode"].get<std::string>();
    out << "\n";
    if (!j.contains("record")) {
      out << "  no \"AcpiGlobalVariable\" record\n";
      return;
    }
    out << "  record at " << j["record"].get<std::string>() << " (\"AcpiGlobalVariable\")";
    if (j.contains("unwritten_bytes_intact")) {
      out << (j["unwritten_bytes_intact"].get<bool>() ? ", bytes outside its fields untouched" : ", BYTES OUTSIDE ITS FIELDS WRITTEN");
    }
    out << "\n";
    // Json stopped after the address, so none of the keys used below exist.
    if (!j.contains("nvs_area")) return;
    auto block = [](const nlohmann::json& b) {
      std::string s = b["address"].get<std::string>();
      // "memory" and "size" are set together in Block, so testing one covers both.
      if (b.contains("memory")) s += " (" + b["memory"].get<std::string>() + ", " + std::to_string(b["size"].get<size_t>()) + " bytes)";
      return s;
    };
    out << "    NvsAreaBase        " << block(j["nvs_area"]) << ", NvsAreaSize " << j["nvs_area"]["declared_size"].get<std::string>() << "\n";
    out << "    LowMemoryBase      " << j["low_memory"]["address"].get<std::string>()
        << (j["low_memory"]["below_1mb"].get<bool>() ? " (below 1 MB)" : " (not set)") << "\n";
    out << "    ScriptTableBase    " << block(j["script"]) << "\n";
    out << "    FacsBase           " << block(j["facs"]) << (j["facs"]["signature_ok"].get<bool>() ? ", signed FACS" : "") << "\n";
    out << "    TotalMemoryLength  " << j["total_memory"]["bytes"].get<std::string>() << " (" << j["total_memory"]["mib"].get<uint64_t>()
        << " MiB)\n";
    if (j["script"].contains("entries")) {
      out << "  boot script: " << j["script"]["table_length"].get<uint32_t>() << " bytes, " << j["script"]["entries"].size()
          << " entries" << (j["script"]["terminated"].get<bool>() ? ", terminated" : ", NOT TERMINATED") << "\n";
      // An error does not hide the list: the entries the decoder returned are still printed after
      // it.
      if (j["script"].contains("error")) out << "    error: " << j["script"]["error"].get<std::string>() << "\n";
      for (auto& e : j["script"]["entries"]) out << "    " << e.get<std::string>() << "\n";
    }
    // "far_calls" and "legacy_region" are written in the same branch of Json, so this one test
    // also covers the region line below.
    if (j.contains("far_calls")) {
      for (auto& call : j["far_calls"]) {
        out << "  FarCall86 " << call["entry"].get<std::string>() << " AX=" << call["ax"].get<std::string>() << " CX="
            << call["cx"].get<unsigned>() << (call["region_open"].get<bool>() ? ", region unlocked" : ", REGION LOCKED")
            << " -> DS:BX " << call["returned"].get<std::string>() << (call["failed"].get<bool>() ? " (failed)" : "") << "\n";
      }
      out << "  legacy region:";
      for (auto& r : j["legacy_region"]) out << " " << r.get<std::string>();
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(S3ContextSection)
}  // namespace fwsim
