// The ACPI tables at the end of boot: the root tables of both sets, every registered table with
// its checksum, address, version bits and handle, and the FADT links; read from the table
// registry's own records and from the tables themselves. `--acpi-dump DIR` writes each table as
// one binary file, the form standard ACPI tools read.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Report.h"
#include "acpi_table_manager/AcpiTableRegistry.h"
#include "platform/board/components/AcpiBoard.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "protocols/AcpiTableGuid.h"

namespace fwsim {
namespace {

AcpiTableRegistry* FindRegistry(ReportContext& c) {
  auto* protocol = c.platform.Protocols().Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  return protocol == nullptr ? nullptr : RegistryFromProtocol(protocol);
}

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

std::string Signature(UINT32 s) {
  std::string out(reinterpret_cast<const char*>(&s), 4);
  for (char& ch : out) {
    if (ch < 0x20 || ch > 0x7E) ch = '?';
  }
  return out;
}

std::string VersionText(EFI_ACPI_TABLE_VERSION v) {
  std::string out;
  auto add = [&](EFI_ACPI_TABLE_VERSION bit, const char* name) {
    if ((v & bit) == 0) return;
    if (!out.empty()) out += "|";
    out += name;
  };
  add(EFI_ACPI_TABLE_VERSION_NONE, "none");
  add(EFI_ACPI_TABLE_VERSION_1_0B, "1.0b");
  add(EFI_ACPI_TABLE_VERSION_2_0, "2.0");
  add(EFI_ACPI_TABLE_VERSION_3_0, "3.0");
  return out.empty() ? "-" : out;
}

// The signature of the table at an entry's address, when that address is memory the platform
// handed out (a freed or stray address is named, not read).
std::string SignatureAt(ReportContext& c, uint64_t address) {
  if (address == 0) return "(empty)";
  const fwp::Allocation* a = c.platform.Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  if (a == nullptr || address + 8 > a->address + a->size) return "(not allocated)";
  return Signature(*reinterpret_cast<const UINT32*>(static_cast<uintptr_t>(address)));
}

nlohmann::json RootTableJson(ReportContext& c, const AcpiHeader* table, UINT32 entrySize) {
  nlohmann::json entries = nlohmann::json::array();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
  for (UINT32 at = sizeof(AcpiHeader); at + entrySize <= table->Length; at += entrySize) {
    uint64_t value = 0;
    std::memcpy(&value, bytes + at, entrySize);
    entries.push_back({{"address", Hex(value, 8)}, {"signature", SignatureAt(c, value)}});
  }
  return {{"address", Hex(Address(table), 8)},
          {"signature", Signature(table->Signature)},
          {"length", table->Length},
          {"checksum_ok", fwp::ByteSum(table, table->Length) == 0},
          {"entries", entries}};
}

nlohmann::json FadtLinks(const char* set, const AcpiFadt* fadt, const void* facs, const void* dsdt, bool extended) {
  nlohmann::json out = {{"set", set}, {"fadt", fadt == nullptr ? nlohmann::json() : nlohmann::json(Hex(Address(fadt), 8))}};
  out["facs"] = facs == nullptr ? nlohmann::json() : nlohmann::json(Hex(Address(facs), 8));
  out["dsdt"] = dsdt == nullptr ? nlohmann::json() : nlohmann::json(Hex(Address(dsdt), 8));
  if (fadt == nullptr) return out;
  out["firmware_ctrl"] = Hex(fadt->FirmwareCtrl, 8);
  out["dsdt_field"] = Hex(fadt->Dsdt, 8);
  bool ok = fadt->FirmwareCtrl == Address(facs) && fadt->Dsdt == Address(dsdt);
  if (extended) {
    out["x_firmware_ctrl"] = Hex(fadt->XFirmwareCtrl, 8);
    out["x_dsdt"] = Hex(fadt->XDsdt, 8);
    ok = ok && fadt->XFirmwareCtrl == Address(facs) && fadt->XDsdt == Address(dsdt);
  }
  out["links_ok"] = ok;
  out["checksum_ok"] = fwp::ByteSum(fadt, fadt->Header.Length) == 0;
  return out;
}

class AcpiSection : public ReportSection {
 public:
  const char* Name() const override { return "acpi"; }
  int Order() const override { return 60; }

  void AddOptions(CLI::App& boot) override {
    boot.add_option("--acpi-dump", dumpDir_, "write every ACPI table, root tables included, as a binary file into DIR");
  }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = {{"protocol_installed", false}};
    if (const fwp::AcpiBoard* board = c.boot.Component<fwp::AcpiBoard>()) {
      nlohmann::json handOffs = nlohmann::json::array();
      for (auto& h : board->HandOffs()) {
        handOffs.push_back({{"name", h.name}, {"versions", VersionText(h.versions)}, {"status", StatusName(h.status)},
                            {"handle", h.handle}});
      }
      out["hand_offs"] = handOffs;
      if (board->PublishStatus()) {
        out["publish"] = {{"versions", Hex(board->PublishedVersions(), 2)}, {"status", StatusName(*board->PublishStatus())}};
      }
    }
    AcpiTableRegistry* reg = FindRegistry(c);
    if (reg == nullptr) return out;
    out["protocol_installed"] = true;

    out["rsdp_v1"] = {{"address", Hex(Address(reg->RsdpV1), 8)},
                      {"published", c.platform.ConfigurationTable(EFI_ACPI_TABLE_GUID) == reg->RsdpV1},
                      {"checksum_ok", fwp::ByteSum(reg->RsdpV1, 20) == 0},
                      {"rsdt", Hex(reg->RsdpV1->RsdtAddress, 8)}};
    out["rsdp_v2"] = {{"address", Hex(Address(reg->RsdpV2), 8)},
                      {"published", c.platform.ConfigurationTable(EFI_ACPI_20_TABLE_GUID) == reg->RsdpV2},
                      {"checksum_ok", fwp::ByteSum(reg->RsdpV2, 20) == 0},
                      {"extended_checksum_ok", fwp::ByteSum(reg->RsdpV2, 36) == 0},
                      {"rsdt", Hex(reg->RsdpV2->RsdtAddress, 8)},
                      {"xsdt", Hex(reg->RsdpV2->XsdtAddress, 8)}};
    out["rsdt_v1"] = RootTableJson(c, reg->RsdtV1, 4);
    out["rsdt_v2"] = RootTableJson(c, reg->RsdtV2, 4);
    out["xsdt"] = RootTableJson(c, reg->Xsdt, 8);

    nlohmann::json tables = nlohmann::json::array();
    for (ListLink* l = reg->Tables.Next; l != &reg->Tables; l = l->Next) {
      AcpiTableRecord* r = TableRecordFromLink(l);
      bool facs = r->TableCopy->Signature == EFI_ACPI_FACS_SIGNATURE;
      const fwp::Allocation* a = c.platform.Memory().Find(r->TableCopy);
      tables.push_back({{"handle", r->Handle},
                        {"signature", Signature(r->TableCopy->Signature)},
                        {"length", r->TableCopy->Length},
                        {"checksum_ok", facs ? nlohmann::json() : nlohmann::json(fwp::ByteSum(r->TableCopy, r->TableCopy->Length) == 0)},
                        {"address", Hex(Address(r->TableCopy), 8)},
                        {"versions", Hex(r->Versions, 2)},
                        {"versions_text", VersionText(r->Versions)},
                        {"pages", r->PageCount},
                        {"memory", a == nullptr ? "?" : a->type == EfiACPIMemoryNVS ? "ACPI NVS" : a->type == EfiACPIReclaimMemory ? "ACPI reclaim" : "other"}});
    }
    out["tables"] = tables;
    out["fadt_links"] = {FadtLinks("1.0", reg->FadtV1, reg->FacsV1, reg->DsdtV1, false),
                         FadtLinks("2.0+", reg->FadtV2, reg->FacsV2, reg->DsdtV2, true)};
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== ACPI tables ==\n";
    if (j.contains("hand_offs")) {
      size_t ok = 0;
      for (auto& h : j["hand_offs"]) ok += h["status"] == "EFI_SUCCESS";
      out << "  platform handed in " << j["hand_offs"].size() << " tables, " << ok << " accepted";
      if (j.contains("publish")) {
        out << "; PublishTables(" << j["publish"]["versions"].get<std::string>() << ") "
            << j["publish"]["status"].get<std::string>();
      }
      out << "\n";
      for (auto& h : j["hand_offs"]) {
        if (h["status"] != "EFI_SUCCESS") {
          out << "    " << h["name"].get<std::string>() << ": " << h["status"].get<std::string>() << "\n";
        }
      }
    }
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_ACPI_SUPPORT_PROTOCOL not installed\n";
      return;
    }
    auto ok = [](const nlohmann::json& v) { return v.get<bool>() ? "OK" : "BAD"; };
    auto& r1 = j["rsdp_v1"];
    auto& r2 = j["rsdp_v2"];
    out << "  RSDP 1.0 at " << r1["address"].get<std::string>() << ": RSDT " << r1["rsdt"].get<std::string>()
        << ", checksum " << ok(r1["checksum_ok"]) << (r1["published"].get<bool>() ? ", published" : ", not published")
        << "\n";
    out << "  RSDP 2.0 at " << r2["address"].get<std::string>() << ": RSDT " << r2["rsdt"].get<std::string>()
        << ", XSDT " << r2["xsdt"].get<std::string>() << ", checksums " << ok(r2["checksum_ok"]) << "/"
        << ok(r2["extended_checksum_ok"]) << (r2["published"].get<bool>() ? ", published" : ", not published") << "\n";
    for (const char* key : {"rsdt_v1", "rsdt_v2", "xsdt"}) {
      auto& t = j[key];
      out << "  " << t["signature"].get<std::string>() << (std::string(key) == "rsdt_v1" ? " 1.0" : std::string(key) == "rsdt_v2" ? " 2.0" : "    ")
          << " at " << t["address"].get<std::string>() << ": " << t["length"].get<uint32_t>() << " bytes, checksum "
          << ok(t["checksum_ok"]) << ", entries:";
      for (auto& e : t["entries"]) out << " " << e["signature"].get<std::string>() << "@" << e["address"].get<std::string>();
      out << "\n";
    }
    out << "  handle  signature  length  checksum  address     versions            pages  memory\n";
    for (auto& t : j["tables"]) {
      char line[160];
      std::snprintf(line, sizeof line, "  %6u  %-9s  %6u  %-8s  %s  %-18s  %5u  %s\n", t["handle"].get<unsigned>(),
                    t["signature"].get<std::string>().c_str(), t["length"].get<unsigned>(),
                    t["checksum_ok"].is_null() ? "n/a" : ok(t["checksum_ok"]), t["address"].get<std::string>().c_str(),
                    (t["versions"].get<std::string>() + " " + t["versions_text"].get<std::string>()).c_str(),
                    t["pages"].get<unsigned>(), t["memory"].get<std::string>().c_str());
      out << line;
    }
    for (auto& f : j["fadt_links"]) {
      out << "  FADT " << f["set"].get<std::string>() << ": ";
      if (f["fadt"].is_null()) {
        out << "none\n";
        continue;
      }
      out << f["fadt"].get<std::string>() << " FIRMWARE_CTRL " << f["firmware_ctrl"].get<std::string>();
      if (f.contains("x_firmware_ctrl")) out << " X_FIRMWARE_CTRL " << f["x_firmware_ctrl"].get<std::string>();
      out << " DSDT " << f["dsdt_field"].get<std::string>();
      if (f.contains("x_dsdt")) out << " X_DSDT " << f["x_dsdt"].get<std::string>();
      out << (f["links_ok"].get<bool>() ? " (name the set's FACS and DSDT)" : " (DO NOT name the set's FACS and DSDT)")
          << ", checksum " << ok(f["checksum_ok"]) << "\n";
    }
  }

  int AfterBoot(ReportContext& c) override {
    if (dumpDir_.empty()) return 0;
    AcpiTableRegistry* reg = FindRegistry(c);
    if (reg == nullptr) {
      std::cerr << "fwsim: --acpi-dump: EFI_ACPI_SUPPORT_PROTOCOL is not installed\n";
      return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(dumpDir_, error);
    std::vector<std::pair<std::string, std::pair<const void*, size_t>>> files = {
        {"rsdp-1.0.dat", {reg->RsdpV1, 20}},
        {"rsdp-2.0.dat", {reg->RsdpV2, 36}},
        {"rsdt-1.0.dat", {reg->RsdtV1, reg->RsdtV1->Length}},
        {"rsdt-2.0.dat", {reg->RsdtV2, reg->RsdtV2->Length}},
        {"xsdt.dat", {reg->Xsdt, reg->Xsdt->Length}},
    };
    for (ListLink* l = reg->Tables.Next; l != &reg->Tables; l = l->Next) {
      AcpiTableRecord* r = TableRecordFromLink(l);
      std::string name = Signature(r->TableCopy->Signature);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      files.push_back({name + "-" + std::to_string(r->Handle) + ".dat", {r->TableCopy, r->TableCopy->Length}});
    }
    for (auto& [name, data] : files) {
      std::filesystem::path path = std::filesystem::path(dumpDir_) / name;
      std::ofstream file(path, std::ios::binary);
      file.write(static_cast<const char*>(data.first), static_cast<std::streamsize>(data.second));
      if (!file) {
        std::cerr << "fwsim: cannot write " << path.string() << "\n";
        return 1;
      }
    }
    std::cout << "wrote " << files.size() << " ACPI tables to " << dumpDir_ << "\n";
    return 0;
  }

 private:
  std::string dumpDir_;
};

}  // namespace
FW_REPORT_SECTION(AcpiSection)
}  // namespace fwsim
