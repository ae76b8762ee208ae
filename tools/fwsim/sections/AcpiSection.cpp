// The ACPI tables at the end of boot, as the operating system will find them: the RSDPs in the
// configuration table, the root tables they name and the FADT links; and every registered table
// as EFI_ACPI_SUPPORT_PROTOCOL's GetAcpiTable hands it out (handle, version bits, contents), with
// the address the root tables or a FADT list it at. `--acpi-dump DIR` writes each table as one
// binary file, the form standard ACPI tools read.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Report.h"
#include "acpi/AcpiTables.h"
#include "platform/board/components/AcpiBoard.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "protocols/AcpiSupport.h"
#include "protocols/AcpiTableGuid.h"

namespace fwsim {
namespace {

using AcpiRsdpV1 = EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER;
using AcpiRsdpV2 = EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER;
using AcpiHeader = EFI_ACPI_DESCRIPTION_HEADER;
using AcpiFadt = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The four bytes in memory order, so on a little-endian host a FADT reads "FACP". Bytes outside
// printable ASCII turn into '?'; those of 0x80 and up fail one of the two tests whether char is
// signed or not.
std::string Signature(UINT32 s) {
  std::string out(reinterpret_cast<const char*>(&s), 4);
  for (char& ch : out) {
    if (ch < 0x20 || ch > 0x7E) ch = '?';
  }
  return out;
}

// Names of the set bits in fixed order, joined with '|'. With the protocol's values 0x0E gives
// "1.0b|2.0|3.0" and 0 gives "-". EFI_ACPI_TABLE_VERSION_NONE is a bit of its own, not zero, so it
// can be tested like the rest.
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

// The two families a table can be registered for, each with its own root tables and FADT. A table
// with bits of both in its mask belongs to both; one bit of kSetV2 is enough for SetTable.
constexpr EFI_ACPI_TABLE_VERSION kSetV1 = EFI_ACPI_TABLE_VERSION_1_0B;
constexpr EFI_ACPI_TABLE_VERSION kSetV2 = EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;

// `size` bytes at `address` when they lie in memory the platform handed out, else null: the
// addresses come from the tables, and a freed or stray one is named, not read.
const void* Readable(ReportContext& c, uint64_t address, size_t size) {
  if (address == 0 || address > UINTPTR_MAX) return nullptr;
  const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
  const fwp::Allocation* a = c.platform.Memory().Find(p);
  // The whole range has to fit in the one allocation. In one at 0x1000 of 0x1000 bytes, 8 bytes at
  // 0x1FF8 end at 0x2000 and pass; 9 bytes there do not.
  if (a == nullptr || address + size > a->address + a->size) return nullptr;
  return p;
}

// A table (header and all of its Length) at `address`, or null.
const AcpiHeader* TableAt(ReportContext& c, uint64_t address) {
  // Length sits in bytes 4 to 7, so the first 8 bytes are checked before it is read, and the full
  // Length afterwards. The result may still be shorter than a full description header, so callers
  // that need more test Length themselves.
  auto* header = static_cast<const AcpiHeader*>(Readable(c, address, 8));
  if (header == nullptr || header->Length < 8 || Readable(c, address, header->Length) == nullptr) return nullptr;
  return header;
}

std::string SignatureAt(ReportContext& c, uint64_t address) {
  if (address == 0) return "(empty)";
  auto* s = static_cast<const UINT32*>(Readable(c, address, 8));
  return s == nullptr ? "(not allocated)" : Signature(*s);
}

// The entries of an RSDT (4 bytes each) or XSDT (8); empty when the table is not there.
std::vector<uint64_t> RootEntries(const AcpiHeader* table, UINT32 entrySize) {
  std::vector<uint64_t> out;
  if (table == nullptr) return out;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
  // Entries start right after the 36-byte header: a Length of 52 gives four 4-byte entries or two
  // 8-byte ones. A remainder too short for a full entry is left out.
  for (UINT32 at = sizeof(AcpiHeader); at + entrySize <= table->Length; at += entrySize) {
    uint64_t value = 0;
    // At offset 36 an 8-byte entry need not be aligned, hence the copy. A 4-byte entry fills the
    // low half of the zeroed value, which relies on a little-endian host.
    std::memcpy(&value, bytes + at, entrySize);
    out.push_back(value);
  }
  return out;
}

// The caller picks `entrySize`, 4 for an RSDT and 8 for an XSDT; the signature is reported but not
// checked against it. A table that is unreadable or shorter than its header yields just its
// address and "missing", a key Text tests before it asks for others.
nlohmann::json RootTableJson(ReportContext& c, uint64_t address, UINT32 entrySize) {
  const AcpiHeader* table = TableAt(c, address);
  if (table == nullptr || table->Length < sizeof(AcpiHeader)) {
    return {{"address", Hex(address, 8)}, {"missing", true}};
  }
  nlohmann::json entries = nlohmann::json::array();
  for (uint64_t value : RootEntries(table, entrySize)) {
    entries.push_back({{"address", Hex(value, 8)}, {"signature", SignatureAt(c, value)}});
  }
  return {{"address", Hex(Address(table), 8)},
          {"signature", Signature(table->Signature)},
          {"length", table->Length},
          {"checksum_ok", fwp::ByteSum(table, table->Length) == 0},
          {"entries", entries}};
}

// Compares what a FADT names with where the set's FACS and DSDT were found. `facs` and `dsdt` come
// from SetTable; 0 means not listed and is reported as null. Without a FADT the result stops after
// those, so Text looks at "fadt" first.
nlohmann::json FadtLinks(const char* set, const AcpiFadt* fadt, uint64_t facs, uint64_t dsdt, bool extended) {
  nlohmann::json out = {{"set", set}, {"fadt", fadt == nullptr ? nlohmann::json() : nlohmann::json(Hex(Address(fadt), 8))}};
  out["facs"] = facs == 0 ? nlohmann::json() : nlohmann::json(Hex(facs, 8));
  out["dsdt"] = dsdt == 0 ? nlohmann::json() : nlohmann::json(Hex(dsdt, 8));
  if (fadt == nullptr) return out;
  out["firmware_ctrl"] = Hex(fadt->FirmwareCtrl, 8);
  out["dsdt_field"] = Hex(fadt->Dsdt, 8);
  // The tests against 0 matter: without them a FADT whose fields are 0 would match tables that
  // were never found, and pass as linked.
  bool ok = facs != 0 && dsdt != 0 && fadt->FirmwareCtrl == facs && fadt->Dsdt == dsdt;
  // The X fields lie beyond what FadtIn checks, so `extended` may be true only for a FADT that
  // ReadPublished has measured up to XDsdt.
  if (extended) {
    out["x_firmware_ctrl"] = Hex(fadt->XFirmwareCtrl, 8);
    out["x_dsdt"] = Hex(fadt->XDsdt, 8);
    ok = ok && fadt->XFirmwareCtrl == facs && fadt->XDsdt == dsdt;
  }
  out["links_ok"] = ok;
  out["checksum_ok"] = fwp::ByteSum(fadt, fadt->Header.Length) == 0;
  return out;
}

// What the operating system finds: the published RSDPs, their root tables, each set's FADT.
struct Published {
  const AcpiRsdpV1* rsdpV1 = nullptr;
  const AcpiRsdpV2* rsdpV2 = nullptr;
  const AcpiHeader* rsdtV1 = nullptr;
  const AcpiHeader* rsdtV2 = nullptr;
  const AcpiHeader* xsdt = nullptr;
  const AcpiFadt* fadtV1 = nullptr;
  const AcpiFadt* fadtV2 = nullptr;
};

const AcpiFadt* FadtIn(ReportContext& c, const AcpiHeader* root, UINT32 entrySize) {
  for (uint64_t address : RootEntries(root, entrySize)) {
    const AcpiHeader* t = TableAt(c, address);
    if (t != nullptr && t->Signature == EFI_ACPI_FADT_SIGNATURE && t->Length >= offsetof(AcpiFadt, Dsdt) + 4) {
      return reinterpret_cast<const AcpiFadt*>(t);
    }
  }
  return nullptr;
}

Published ReadPublished(ReportContext& c) {
  Published p;
  p.rsdpV1 = static_cast<const AcpiRsdpV1*>(
      Readable(c, reinterpret_cast<uintptr_t>(c.platform.ConfigurationTable(EFI_ACPI_TABLE_GUID)), sizeof(AcpiRsdpV1)));
  p.rsdpV2 = static_cast<const AcpiRsdpV2*>(
      Readable(c, reinterpret_cast<uintptr_t>(c.platform.ConfigurationTable(EFI_ACPI_20_TABLE_GUID)), sizeof(AcpiRsdpV2)));
  if (p.rsdpV1 != nullptr) p.rsdtV1 = TableAt(c, p.rsdpV1->RsdtAddress);
  if (p.rsdpV2 != nullptr) {
    p.rsdtV2 = TableAt(c, p.rsdpV2->RsdtAddress);
    p.xsdt = TableAt(c, p.rsdpV2->XsdtAddress);
  }
  p.fadtV1 = FadtIn(c, p.rsdtV1, 4);
  // The XSDT goes before the 2.0 RSDT whenever it is readable. An XSDT without a FADT does not
  // fall back to the RSDT.
  p.fadtV2 = p.xsdt != nullptr ? FadtIn(c, p.xsdt, 8) : FadtIn(c, p.rsdtV2, 4);
  const AcpiFadt* v2 = p.fadtV2;
  // A FADT that ends before the end of XDsdt (148 bytes in the ACPI layout) is dropped here,
  // because FadtLinks and ReadRegistered read the X fields of fadtV2 with no check of their own.
  if (v2 != nullptr && v2->Header.Length < offsetof(AcpiFadt, XDsdt) + 8) p.fadtV2 = nullptr;
  return p;
}

// One registered table as the board read it back at the end of boot (GetAcpiTable), and where
// the published tables list it.
struct Registered {
  UINTN handle = 0;
  EFI_ACPI_TABLE_VERSION versions = 0;
  std::vector<uint8_t> bytes;
  uint64_t address = 0;  // 0: no root table or FADT lists these bytes
};

// Takes the registered tables from the board and finds where the published structures list each
// one. The match is by content: all of a table's bytes against the memory at each listed address.
// Without an AcpiBoard the list is empty.
std::vector<Registered> ReadRegistered(ReportContext& c, const Published& p) {
  std::vector<Registered> tables;
  if (const fwp::AcpiBoard* board = c.boot.Component<fwp::AcpiBoard>()) {
    for (const auto& t : board->Registered()) tables.push_back({t.handle, t.versions, t.bytes, 0});
  }
  // Where each is listed: the root tables' entries and the FADTs' links, each address given to
  // the first table whose bytes it holds.
  std::vector<uint64_t> listed;
  for (uint64_t a : RootEntries(p.rsdtV1, 4)) listed.push_back(a);
  for (uint64_t a : RootEntries(p.rsdtV2, 4)) listed.push_back(a);
  for (uint64_t a : RootEntries(p.xsdt, 8)) listed.push_back(a);
  // The FACS and DSDT are reached through the FADT and not through the root tables, so without
  // these links they would count as unlisted.
  for (const AcpiFadt* f : {p.fadtV1, p.fadtV2}) {
    if (f == nullptr) continue;
    listed.push_back(f->FirmwareCtrl);
    listed.push_back(f->Dsdt);
  }
  if (p.fadtV2 != nullptr) {
    listed.push_back(p.fadtV2->XFirmwareCtrl);
    listed.push_back(p.fadtV2->XDsdt);
  }
  // An address is given out once, so two registered tables with equal bytes get two different
  // addresses when both are listed. `listed` may hold an address several times, from the RSDT and
  // the XSDT for instance; once it is taken, its repeats are passed over too.
  std::vector<uint64_t> taken;
  for (Registered& r : tables) {
    // A table that could not be read back has no bytes, and comparing none would match the first
    // readable address.
    if (r.bytes.empty()) continue;
    for (uint64_t a : listed) {
      if (std::find(taken.begin(), taken.end(), a) != taken.end()) continue;
      const void* at = Readable(c, a, r.bytes.size());
      if (at != nullptr && std::memcmp(at, r.bytes.data(), r.bytes.size()) == 0) {
        r.address = a;
        taken.push_back(a);
        break;
      }
    }
  }
  return tables;
}

// The address of the first registered table of a set with `signature`, 0 when none is listed.
uint64_t SetTable(const std::vector<Registered>& tables, UINT32 signature, EFI_ACPI_TABLE_VERSION set) {
  for (const Registered& r : tables) {
    // Tables shorter than a signature cannot be compared. The first match decides, even when its
    // own address is 0: a later one with the same signature is not tried.
    if (r.bytes.size() >= 4 && (r.versions & set) != 0) {
      UINT32 s;
      std::memcpy(&s, r.bytes.data(), 4);
      if (s == signature) return r.address;
    }
  }
  return 0;
}

EFI_ACPI_SUPPORT_PROTOCOL* FindProtocol(ReportContext& c) {
  return c.platform.Protocols().Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
}

// Reports the ACPI state in three steps. Json gathers it from the platform's memory and the board,
// Text prints from that JSON alone, and AfterBoot reads the structures afresh to write the dump.
// Json and AfterBoot both go through FindProtocol, ReadPublished and ReadRegistered, so the report
// and the files rest on the same checks.
class AcpiSection : public ReportSection {
 public:
  const char* Name() const override { return "acpi"; }
  std::vector<std::string> Subjects() const override { return {"AcpiTableManager"}; }
  int Order() const override { return 60; }

  void AddOptions(CLI::App& boot) override {
    boot.add_option("--acpi-dump", dumpDir_, "write every ACPI table, root tables included, as a binary file into DIR");
  }

  nlohmann::json Json(ReportContext& c) const override {
    // Set to false first, so the early return below still leaves the key Text reads. The board's
    // hand-offs go in before the protocol is looked up, so refused tables show even when the
    // protocol is missing.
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
    EFI_ACPI_SUPPORT_PROTOCOL* acpi = FindProtocol(c);
    if (acpi == nullptr) return out;
    out["protocol_installed"] = true;

    Published p = ReadPublished(c);
    out["rsdp_v1"] = {{"published", p.rsdpV1 != nullptr}};
    if (p.rsdpV1 != nullptr) {
      // The first checksum covers 20 bytes, also in a 2.0 RSDP, whose extended checksum covers all
      // 36. Either is good when the bytes add up to 0.
      out["rsdp_v1"].update({{"address", Hex(Address(p.rsdpV1), 8)},
                             {"checksum_ok", fwp::ByteSum(p.rsdpV1, 20) == 0},
                             {"rsdt", Hex(p.rsdpV1->RsdtAddress, 8)}});
      out["rsdt_v1"] = RootTableJson(c, p.rsdpV1->RsdtAddress, 4);
    }
    out["rsdp_v2"] = {{"published", p.rsdpV2 != nullptr}};
    if (p.rsdpV2 != nullptr) {
      out["rsdp_v2"].update({{"address", Hex(Address(p.rsdpV2), 8)},
                             {"checksum_ok", fwp::ByteSum(p.rsdpV2, 20) == 0},
                             {"extended_checksum_ok", fwp::ByteSum(p.rsdpV2, 36) == 0},
                             {"rsdt", Hex(p.rsdpV2->RsdtAddress, 8)},
                             {"xsdt", Hex(p.rsdpV2->XsdtAddress, 8)}});
      out["rsdt_v2"] = RootTableJson(c, p.rsdpV2->RsdtAddress, 4);
      out["xsdt"] = RootTableJson(c, p.rsdpV2->XsdtAddress, 8);
    }

    std::vector<Registered> registered = ReadRegistered(c, p);
    nlohmann::json tables = nlohmann::json::array();
    for (const Registered& r : registered) {
      nlohmann::json t = {{"handle", r.handle}, {"versions", Hex(r.versions, 2)}, {"versions_text", VersionText(r.versions)}};
      // Text relies on "unreadable" to leave alone the keys of a normal row, such as signature and
      // length, which this row does not get.
      if (r.bytes.empty()) {
        t["unreadable"] = true;
        tables.push_back(t);
        continue;
      }
      const auto* h = reinterpret_cast<const AcpiHeader*>(r.bytes.data());
      bool facs = h->Signature == EFI_ACPI_FACS_SIGNATURE;
      t["signature"] = Signature(h->Signature);
      t["length"] = h->Length;
      // The table's own revision (the FACS keeps its version at byte 32), beside the set mask the
      // support protocol holds it under.
      if (!facs && r.bytes.size() > 8) t["revision"] = r.bytes[8];
      if (facs && r.bytes.size() > 32) t["revision"] = r.bytes[32];
      // The FACS has no checksum field, so null stands for "not applicable" and Text prints n/a.
      t["checksum_ok"] = facs ? nlohmann::json() : nlohmann::json(fwp::ByteSum(r.bytes.data(), r.bytes.size()) == 0);
      const fwp::Allocation* a =
          r.address == 0 ? nullptr : c.platform.Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(r.address)));
      t["address"] = r.address == 0 ? nlohmann::json() : nlohmann::json(Hex(r.address, 8));
      // Pages of the allocation the table lies in, rounded up: 5000 bytes give (5000 + 4095) /
      // 4096 = 2. Tables that share an allocation show the same number.
      t["pages"] = a == nullptr ? nlohmann::json() : nlohmann::json((a->size + 4095) / 4096);
      t["memory"] = a == nullptr                          ? "?"
                    : a->type == EfiACPIMemoryNVS         ? "ACPI NVS"
                    : a->type == EfiACPIReclaimMemory     ? "ACPI reclaim"
                                                          : "other";
      tables.push_back(t);
    }
    out["tables"] = tables;
    // The FACS and DSDT are looked up per set, so a FADT that points at tables registered only for
    // the other set counts as wrongly linked.
    out["fadt_links"] = {FadtLinks("1.0", p.fadtV1, SetTable(registered, EFI_ACPI_FACS_SIGNATURE, kSetV1),
                                   SetTable(registered, EFI_ACPI_DSDT_SIGNATURE, kSetV1), false),
                         FadtLinks("2.0+", p.fadtV2, SetTable(registered, EFI_ACPI_FACS_SIGNATURE, kSetV2),
                                   SetTable(registered, EFI_ACPI_DSDT_SIGNATURE, kSetV2), true)};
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
    // Everything past this point reads keys that Json adds only when the protocol is installed.
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_ACPI_SUPPORT_PROTOCOL not installed\n";
      return;
    }
    auto ok = [](const nlohmann::json& v) { return v.get<bool>() ? "OK" : "BAD"; };
    auto& r1 = j["rsdp_v1"];
    auto& r2 = j["rsdp_v2"];
    if (!r1["published"].get<bool>()) {
      out << "  RSDP 1.0 not published\n";
    } else {
      out << "  RSDP 1.0 at " << r1["address"].get<std::string>() << ": RSDT " << r1["rsdt"].get<std::string>()
          << ", checksum " << ok(r1["checksum_ok"]) << ", published\n";
    }
    if (!r2["published"].get<bool>()) {
      out << "  RSDP 2.0 not published\n";
    } else {
      out << "  RSDP 2.0 at " << r2["address"].get<std::string>() << ": RSDT " << r2["rsdt"].get<std::string>()
          << ", XSDT " << r2["xsdt"].get<std::string>() << ", checksums " << ok(r2["checksum_ok"]) << "/"
          << ok(r2["extended_checksum_ok"]) << ", published\n";
    }
    for (const char* key : {"rsdt_v1", "rsdt_v2", "xsdt"}) {
      if (!j.contains(key)) continue;
      auto& t = j[key];
      // Used for a missing table, which has no signature to print; a readable one is shown with
      // the signature it carries.
      std::string name = std::string(key) == "rsdt_v1" ? "RSDT 1.0" : std::string(key) == "rsdt_v2" ? "RSDT 2.0" : "XSDT    ";
      if (t.contains("missing")) {
        out << "  " << name << " at " << t["address"].get<std::string>() << ": not in allocated memory\n";
        continue;
      }
      out << "  " << t["signature"].get<std::string>() << (std::string(key) == "rsdt_v1" ? " 1.0" : std::string(key) == "rsdt_v2" ? " 2.0" : "    ")
          << " at " << t["address"].get<std::string>() << ": " << t["length"].get<uint32_t>() << " bytes, checksum "
          << ok(t["checksum_ok"]) << ", entries:";
      for (auto& e : t["entries"]) out << " " << e["signature"].get<std::string>() << "@" << e["address"].get<std::string>();
      out << "\n";
    }
    out << "  handle  signature  rev  length  checksum  address     versions            pages  memory\n";
    for (auto& t : j["tables"]) {
      char line[160];
      std::string versions = t["versions"].get<std::string>() + " " + t["versions_text"].get<std::string>();
      if (t.contains("unreadable")) {
        std::snprintf(line, sizeof line, "  %6u  (the copy GetAcpiTable handed out could not be read)  %s\n",
                      t["handle"].get<unsigned>(), versions.c_str());
      } else {
        // get() on a JSON null throws, so values that may be null or absent are tested first.
        std::string address = t["address"].is_null() ? "not listed" : t["address"].get<std::string>();
        std::string pages = t["pages"].is_null() ? "-" : std::to_string(t["pages"].get<unsigned>());
        const std::string revision = t.contains("revision") ? std::to_string(t["revision"].get<unsigned>()) : "-";
        std::snprintf(line, sizeof line, "  %6u  %-9s  %3s  %6u  %-8s  %-10s  %-18s  %5s  %s\n", t["handle"].get<unsigned>(),
                      t["signature"].get<std::string>().c_str(), revision.c_str(), t["length"].get<unsigned>(),
                      t["checksum_ok"].is_null() ? "n/a" : ok(t["checksum_ok"]), address.c_str(), versions.c_str(),
                      pages.c_str(), t["memory"].get<std::string>().c_str());
      }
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

  // Returns nonzero on failure, which main turns into kExitOutput. The test for an empty directory
  // name comes first, so a run without the option ends here with 0 even if the protocol is
  // missing.
  int AfterBoot(ReportContext& c) override {
    if (dumpDir_.empty()) return 0;
    EFI_ACPI_SUPPORT_PROTOCOL* acpi = FindProtocol(c);
    if (acpi == nullptr) {
      std::cerr << "fwsim: --acpi-dump: EFI_ACPI_SUPPORT_PROTOCOL is not installed\n";
      return 1;
    }
    std::error_code error;
    // A failure here is not reported on the spot: the first file that cannot be written ends the
    // dump with a message.
    std::filesystem::create_directories(dumpDir_, error);
    Published p = ReadPublished(c);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    auto add = [&files](const std::string& name, const void* data, size_t size) {
      if (data == nullptr) return;
      const uint8_t* b = static_cast<const uint8_t*>(data);
      files.emplace_back(name, std::vector<uint8_t>(b, b + size));
    };
    add("rsdp-1.0.dat", p.rsdpV1, 20);
    add("rsdp-2.0.dat", p.rsdpV2, 36);
    if (p.rsdtV1 != nullptr) add("rsdt-1.0.dat", p.rsdtV1, p.rsdtV1->Length);
    if (p.rsdtV2 != nullptr) add("rsdt-2.0.dat", p.rsdtV2, p.rsdtV2->Length);
    if (p.xsdt != nullptr) add("xsdt.dat", p.xsdt, p.xsdt->Length);
    for (const Registered& r : ReadRegistered(c, p)) {
      if (r.bytes.empty()) continue;
      UINT32 signature;
      std::memcpy(&signature, r.bytes.data(), 4);
      std::string name = Signature(signature);
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // The handle keeps tables with equal signatures apart: two SSDTs with handles 5 and 6 become
      // ssdt-5.dat and ssdt-6.dat.
      add(name + "-" + std::to_string(r.handle) + ".dat", r.bytes.data(), r.bytes.size());
    }
    for (auto& [name, data] : files) {
      std::filesystem::path path = std::filesystem::path(dumpDir_) / name;
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      // close() flushes, and a failure then sets the stream's error state, so the test has to come
      // after it. Files already written stay when a later one fails.
      file.close();
      if (!file) {
        std::cerr << "fwsim: --acpi-dump: cannot write " << path.string() << "\n";
        return 1;
      }
    }
    // On stderr, so that stdout stays the report's (and empty under --quiet).
    std::cerr << "fwsim: --acpi-dump wrote " << files.size() << " files to " << dumpDir_
              << ": rsdp-1.0.dat and rsdp-2.0.dat are the RSDPs (root pointers, not tables: iasl -d does not read"
                 " them); every other .dat file is a table iasl -d disassembles\n";
    return 0;
  }

 private:
  // Empty unless --acpi-dump was given. CLI11 writes it through the reference bound in AddOptions,
  // so the section has to stay alive and in place until the parse is done.
  std::string dumpDir_;
};

}  // namespace
FW_REPORT_SECTION(AcpiSection)
}  // namespace fwsim
