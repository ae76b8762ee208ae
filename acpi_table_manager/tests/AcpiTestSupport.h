// A platform with the table registry started, helpers to hand it tables that note what each
// test registered, and a check that reads the published root tables from scratch, the way an OS
// would, and the driver's GetAcpiTable list, and compares both with what was registered.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "AcpiTableRegistry.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "platform/testing/FwTest.h"
#include "protocols/AcpiTableGuid.h"

namespace fwp::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_ACPI_TABLE_VERSION V1 = EFI_ACPI_TABLE_VERSION_1_0B;
inline constexpr EFI_ACPI_TABLE_VERSION V2 = EFI_ACPI_TABLE_VERSION_2_0;
inline constexpr EFI_ACPI_TABLE_VERSION V3 = EFI_ACPI_TABLE_VERSION_3_0;
inline constexpr EFI_ACPI_TABLE_VERSION VNone = EFI_ACPI_TABLE_VERSION_NONE;

inline bool Special(UINT32 signature) {
  return signature == EFI_ACPI_FADT_SIGNATURE || signature == EFI_ACPI_FACS_SIGNATURE ||
         signature == EFI_ACPI_DSDT_SIGNATURE;
}

// An ordinary table (an SSDT) whose body bytes tell tables apart.
inline Bytes Ssdt(uint8_t tag, uint32_t length = 64) {
  return BuildTable(EFI_ACPI_SSDT_SIGNATURE, length, 2, tag);
}

inline uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct RecordView {
  UINT32 handle;
  EFI_ACPI_TABLE_VERSION versions;
  AcpiHeader* copy;
  UINT64 pageBase;
  UINT32 pageCount;
  bool operator==(const RecordView&) const = default;
};

// Everything the registry holds, for "nothing changed" comparisons.
struct RegistryState {
  Bytes rootPage;  // the 600 bytes of root tables
  UINT32 nextHandle, rootCountV1, rootCountV2;
  std::vector<const void*> links;  // FADT, FACS, DSDT of each set
  std::vector<RecordView> records;
  std::vector<Bytes> copies;
  bool operator==(const RegistryState&) const = default;
};

class AcpiTest : public PlatformTest {
 protected:
  void SetUp() override {
    ImageRecord& image = images().Run("AcpiTableManager");
    ASSERT_EQ(image.status, EFI_SUCCESS);
    acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    ASSERT_NE(acpi, nullptr);
    reg = RegistryFromProtocol(acpi);
    pagesAtStart = AcpiPagesHeld();
  }

  // Calls SetAcpiTable and, when it succeeds, notes what the call registered or removed.
  EFI_STATUS Set(const Bytes* table, EFI_ACPI_TABLE_VERSION versions, UINTN* handle, bool checksum = true) {
    UINTN before = *handle;
    EFI_STATUS status = acpi->SetAcpiTable(acpi, table == nullptr ? nullptr : const_cast<uint8_t*>(table->data()),
                                           checksum ? TRUE : FALSE, versions, handle);
    if (status == EFI_SUCCESS) {
      if (before != 0) Forget(before, versions);
      if (table != nullptr) Remember(*table, checksum, versions, *handle);
    }
    return status;
  }
  // Adds a table that must be accepted; returns its handle.
  UINTN Add(const Bytes& table, EFI_ACPI_TABLE_VERSION versions, bool checksum = true) {
    UINTN handle = 0;
    EFI_STATUS status = Set(&table, versions, &handle, checksum);
    EXPECT_EQ(status, EFI_SUCCESS);
    return handle;
  }
  EFI_STATUS Remove(UINTN handle, EFI_ACPI_TABLE_VERSION versions) { return Set(nullptr, versions, &handle); }
  EFI_STATUS Replace(UINTN handle, const Bytes& table, EFI_ACPI_TABLE_VERSION versions) {
    return Set(&table, versions, &handle);
  }

  std::vector<RecordView> Records() const {
    std::vector<RecordView> out;
    for (ListLink* l = reg->Tables.Next; l != &reg->Tables; l = l->Next) {
      AcpiTableRecord* r = TableRecordFromLink(l);
      out.push_back({r->Handle, r->Versions, r->TableCopy, r->PageBase, r->PageCount});
    }
    return out;
  }
  std::optional<RecordView> RecordOf(UINTN handle) const {
    for (auto& r : Records()) {
      if (r.handle == handle) return r;
    }
    return std::nullopt;
  }
  AcpiHeader* CopyOf(UINTN handle) const {
    auto r = RecordOf(handle);
    return r ? r->copy : nullptr;
  }

  static std::vector<uint32_t> RsdtEntries(const AcpiHeader* rsdt) {
    std::vector<uint32_t> out((rsdt->Length - sizeof(AcpiHeader)) / 4);
    std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(rsdt) + sizeof(AcpiHeader), out.size() * 4);
    return out;
  }
  static std::vector<uint64_t> XsdtEntries(const AcpiHeader* xsdt) {
    std::vector<uint64_t> out((xsdt->Length - sizeof(AcpiHeader)) / 8);
    std::memcpy(out.data(), reinterpret_cast<const uint8_t*>(xsdt) + sizeof(AcpiHeader), out.size() * 8);
    return out;
  }
  // The tables listed after entry 0 of a set.
  std::vector<uint32_t> ListedV1() const {
    auto e = RsdtEntries(reg->RsdtV1);
    return {e.begin() + 1, e.end()};
  }
  std::vector<uint32_t> ListedV2() const {
    auto e = RsdtEntries(reg->RsdtV2);
    return {e.begin() + 1, e.end()};
  }

  RegistryState State() const {
    RegistryState s;
    auto* page = reinterpret_cast<const uint8_t*>(reg->RsdpV1);
    s.rootPage.assign(page, page + 600);
    s.nextHandle = reg->NextHandle;
    s.rootCountV1 = reg->RootCountV1;
    s.rootCountV2 = reg->RootCountV2;
    s.links = {reg->FadtV1, reg->FacsV1, reg->DsdtV1, reg->FadtV2, reg->FacsV2, reg->DsdtV2};
    s.records = Records();
    for (auto& r : s.records) {
      auto* b = reinterpret_cast<const uint8_t*>(r.copy);
      s.copies.emplace_back(b, b + r.copy->Length);
    }
    return s;
  }

  // What the test has registered, in registration order: each table as it was handed in, the
  // versions it still holds, and the sets whose root tables (or, for the FADT, FACS and DSDT,
  // the links) still name it. Kept by Set() from the calls that succeeded, under the protocol's
  // rules: a removal drops the 1.0 set whole and from the 2.0 set only the versions named, and
  // takes the table out of every set it touched; a replacement adds its table at the end under
  // the same handle.
  struct Registered {
    UINTN handle;
    EFI_ACPI_TABLE_VERSION versions;
    Bytes table;
    bool checksum;
    bool inV1, inV2;
  };
  std::vector<Registered> registered;

  void Forget(UINTN handle, EFI_ACPI_TABLE_VERSION versions) {
    for (auto it = registered.begin(); it != registered.end();) {
      if (it->handle != handle) {
        ++it;
        continue;
      }
      EFI_ACPI_TABLE_VERSION common = it->versions & versions;
      if (common & VNone) it->versions &= ~VNone;
      if (common & V1) {
        it->versions &= ~V1;
        it->inV1 = false;
      }
      if (common & (V2 | V3)) {
        it->versions &= ~(common & (V2 | V3));
        it->inV2 = false;
      }
      if (it->versions == 0) {
        it = registered.erase(it);
      } else {
        ++it;
      }
    }
  }
  void Remember(const Bytes& table, bool checksum, EFI_ACPI_TABLE_VERSION versions, UINTN handle) {
    registered.push_back({handle, versions, table, checksum, (versions & V1) != 0, (versions & (V2 | V3)) != 0});
  }

  // The tables the driver reports through GetAcpiTable, in its order.
  struct Reported {
    UINTN handle;
    EFI_ACPI_TABLE_VERSION versions;
    Bytes table;
  };
  std::vector<Reported> ReportedTables() {
    std::vector<Reported> out;
    for (UINTN i = 0; i < 1000; ++i) {
      VOID* table = nullptr;
      EFI_ACPI_TABLE_VERSION versions = 0;
      UINTN handle = 0;
      if (acpi->GetAcpiTable(acpi, i, &table, &versions, &handle) != EFI_SUCCESS) break;
      auto* b = static_cast<const uint8_t*>(table);
      out.push_back({handle, versions, Bytes(b, b + static_cast<const AcpiHeader*>(table)->Length)});
      bs()->FreePool(table);
    }
    return out;
  }

  // Pages the driver holds in ACPI memory.
  size_t AcpiPagesHeld() {
    size_t n = 0;
    for (const Allocation& a : platform().Memory().Outstanding()) {
      if (a.pages && (a.type == EfiACPIReclaimMemory || a.type == EfiACPIMemoryNVS)) ++n;
    }
    return n;
  }

  // Whether `got` is the table the test handed in: every byte the same but the checksum (which
  // must then sum to zero unless the test asked for no checksum) and, in a FADT, the FACS and
  // DSDT links the driver fills in.
  static bool SameTable(const Registered& want, const uint8_t* got, uint32_t length) {
    if (length != want.table.size()) return false;
    uint32_t signature = reinterpret_cast<const AcpiHeader*>(want.table.data())->Signature;
    bool facs = signature == EFI_ACPI_FACS_SIGNATURE;
    bool fadt = signature == EFI_ACPI_FADT_SIGNATURE;
    auto patched = [&](size_t at) {
      auto in = [&](size_t offset, size_t size) { return at >= offset && at < offset + size; };
      if (!facs && at == offsetof(AcpiHeader, Checksum) && (want.checksum || fadt)) return true;
      return fadt && (in(offsetof(AcpiFadt, FirmwareCtrl), 4) || in(offsetof(AcpiFadt, Dsdt), 4) ||
                      in(offsetof(AcpiFadt, XFirmwareCtrl), 8) || in(offsetof(AcpiFadt, XDsdt), 8));
    };
    for (size_t i = 0; i < length; ++i) {
      if (!patched(i) && got[i] != want.table[i]) return false;
    }
    return facs || !want.checksum || ByteSum(got, length) == 0;
  }

  // Publishes both sets and reads them from the configuration table down, the way an OS would,
  // and the driver's GetAcpiTable list, and checks both against what the test registered: the
  // list holds exactly the registered tables with their handles and versions, in order; every
  // RSDP, RSDT and XSDT is well formed with sound checksums; each set's RSDT lists exactly the
  // ordinary tables of its set in registration order, each as registered and in pages of its
  // own; the XSDT lists what the RSDT 2.0 lists; entry 0 is the set's FADT and the FADT's links
  // name the set's FACS and DSDT (or nothing); and the driver holds one set of pages per table.
  // The argument is kept for callers that name tables added without a checksum; the record of
  // what was registered already knows them.
  ::testing::AssertionResult Consistent(std::vector<UINTN> = {}) {
    std::ostringstream bad;
    if (acpi->PublishTables(acpi, V1 | V2 | V3) != EFI_SUCCESS) bad << "PublishTables failed; ";
    auto* r1 = static_cast<AcpiRsdpV1*>(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID));
    auto* r2 = static_cast<AcpiRsdpV2*>(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
    if (r1 == nullptr || r2 == nullptr) return ::testing::AssertionFailure() << bad.str() << "RSDP not published";
    if (r1->Signature != EFI_ACPI_RSDP_SIGNATURE || r2->Signature != EFI_ACPI_RSDP_SIGNATURE) bad << "RSDP signature; ";
    if (ByteSum(r1, 20) != 0) bad << "RSDP 1.0 checksum; ";
    if (ByteSum(r2, 20) != 0) bad << "RSDP 2.0 checksum; ";
    if (ByteSum(r2, 36) != 0) bad << "RSDP 2.0 extended checksum; ";
    if (r1->Revision != 0 || r2->Revision != 2 || r2->Length != 36) bad << "RSDP revision or length; ";
    if (r2->XsdtAddress >> 32) bad << "XSDT above 4 GiB; ";

    std::vector<Reported> reported = ReportedTables();
    if (reported.size() != registered.size()) {
      bad << "GetAcpiTable lists " << reported.size() << " tables, not the " << registered.size() << " registered; ";
    }
    for (size_t i = 0; i < std::min(reported.size(), registered.size()); ++i) {
      if (reported[i].handle != registered[i].handle || reported[i].versions != registered[i].versions) {
        bad << "GetAcpiTable " << i << " has handle " << reported[i].handle << " versions " << reported[i].versions
            << ", registered " << registered[i].handle << " versions " << registered[i].versions << "; ";
      } else if (!SameTable(registered[i], reported[i].table.data(), reported[i].table.size())) {
        bad << "GetAcpiTable " << i << " differs from the registered table; ";
      }
    }

    // A table an address names: in pages of its own of the right type, as registered.
    auto holds = [&](uint64_t address, const Registered* want, const char* what) {
      if (want == nullptr) {
        if (address != 0) bad << what << " names a table where none is registered; ";
        return;
      }
      if (address == 0) {
        bad << what << " names nothing; ";
        return;
      }
      auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
      const Allocation* a = platform().Memory().Find(p);
      bool facs = reinterpret_cast<const AcpiHeader*>(want->table.data())->Signature == EFI_ACPI_FACS_SIGNATURE;
      if (a == nullptr || !a->pages || a->address != address || a->size != (want->table.size() + 4095) / 4096 * 4096 ||
          a->type != (facs ? EfiACPIMemoryNVS : EfiACPIReclaimMemory)) {
        bad << what << " not in pages of its own; ";
        return;
      }
      if (!SameTable(*want, p, reinterpret_cast<const AcpiHeader*>(p)->Length)) bad << what << " differs from the registered table; ";
    };
    auto special = [&](UINT32 signature, bool v1) -> const Registered* {
      for (auto& r : registered) {
        if (reinterpret_cast<const AcpiHeader*>(r.table.data())->Signature == signature && (v1 ? r.inV1 : r.inV2)) return &r;
      }
      return nullptr;
    };

    struct Root {
      const char* name;
      uint64_t address;
      UINT32 signature;
      UINT32 entrySize;
    };
    std::vector<std::vector<uint64_t>> entries;
    for (const Root& root : {Root{"RSDT 1.0", r1->RsdtAddress, EFI_ACPI_RSDT_SIGNATURE, 4},
                             Root{"RSDT 2.0", r2->RsdtAddress, EFI_ACPI_RSDT_SIGNATURE, 4},
                             Root{"XSDT", r2->XsdtAddress, EFI_ACPI_XSDT_SIGNATURE, 8}}) {
      auto* t = reinterpret_cast<const AcpiHeader*>(static_cast<uintptr_t>(root.address));
      entries.emplace_back();
      if (t == nullptr || t->Signature != root.signature) {
        bad << root.name << " signature; ";
        continue;
      }
      UINT32 count = t->Length < 36 ? 0 : (t->Length - 36) / root.entrySize;
      if (t->Length != 36 + count * root.entrySize) bad << root.name << " Length; ";
      if (count < 1 || count > 20) {
        bad << root.name << " count " << count << "; ";
        continue;
      }
      if (ByteSum(t, t->Length) != 0) bad << root.name << " checksum; ";
      for (UINT32 i = 0; i < count; ++i) {
        uint64_t e = 0;
        std::memcpy(&e, reinterpret_cast<const uint8_t*>(t) + 36 + i * root.entrySize, root.entrySize);
        entries.back().push_back(e);
      }
    }
    if (entries[2] != entries[1]) bad << "XSDT differs from RSDT 2.0; ";
    for (int set = 0; set < 2; ++set) {
      const char* name = set == 0 ? "RSDT 1.0" : "RSDT 2.0";
      std::vector<const Registered*> want;
      for (auto& r : registered) {
        if (!Special(reinterpret_cast<const AcpiHeader*>(r.table.data())->Signature) && (set == 0 ? r.inV1 : r.inV2)) {
          want.push_back(&r);
        }
      }
      const std::vector<uint64_t>& e = entries[set];
      if (e.empty()) continue;
      if (e.size() != want.size() + 1) {
        bad << name << " lists " << e.size() - 1 << " tables, not " << want.size() << "; ";
        continue;
      }
      for (size_t i = 0; i < want.size(); ++i) {
        std::string what = std::string(name) + " entry " + std::to_string(i + 1);
        holds(e[i + 1], want[i], what.c_str());
      }
      for (size_t i = 1; i < e.size(); ++i) {
        if (std::count(e.begin() + 1, e.end(), e[i]) != 1) bad << name << " lists a table twice; ";
      }
      holds(e[0], special(EFI_ACPI_FADT_SIGNATURE, set == 0), set == 0 ? "RSDT 1.0 entry 0" : "RSDT 2.0 entry 0");
    }

    // The FADT of each set names the FACS and DSDT of its set. A FADT registered for both sets
    // is one buffer: its 32-bit fields name whichever set's table was linked last, its X_
    // fields the 2.0 set's.
    if (!entries[0].empty() && !entries[1].empty()) {
      uint64_t fadt1 = entries[0][0], fadt2 = entries[1][0];
      bool shared = fadt1 != 0 && fadt1 == fadt2;
      auto at = [](uint64_t a) { return reinterpret_cast<const AcpiFadt*>(static_cast<uintptr_t>(a)); };
      const Registered* facs1 = special(EFI_ACPI_FACS_SIGNATURE, true);
      const Registered* facs2 = special(EFI_ACPI_FACS_SIGNATURE, false);
      const Registered* dsdt1 = special(EFI_ACPI_DSDT_SIGNATURE, true);
      const Registered* dsdt2 = special(EFI_ACPI_DSDT_SIGNATURE, false);
      if (fadt2 != 0 && special(EFI_ACPI_FADT_SIGNATURE, false) != nullptr) {
        const AcpiFadt* f = at(fadt2);
        holds(f->XFirmwareCtrl, facs2, "FADT 2.0 X_FIRMWARE_CTRL");
        holds(f->XDsdt, dsdt2, "FADT 2.0 X_DSDT");
        if (!(f->FirmwareCtrl == f->XFirmwareCtrl || (shared && f->FirmwareCtrl == at(fadt1)->FirmwareCtrl))) {
          bad << "FADT 2.0 FIRMWARE_CTRL; ";
        }
        if (shared) {
          // Either set's FACS and DSDT.
          auto names = [&](uint32_t field, uint64_t x, const Registered* other) {
            if (field == x) return true;
            if (other == nullptr) return field == 0;
            auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(field));
            return field != 0 && platform().Memory().Find(p) != nullptr &&
                   SameTable(*other, p, reinterpret_cast<const AcpiHeader*>(p)->Length);
          };
          if (!names(f->FirmwareCtrl, f->XFirmwareCtrl, facs1)) bad << "shared FADT FIRMWARE_CTRL; ";
          if (!names(f->Dsdt, f->XDsdt, dsdt1)) bad << "shared FADT DSDT; ";
        } else {
          if (f->FirmwareCtrl != f->XFirmwareCtrl) bad << "FADT 2.0 FIRMWARE_CTRL; ";
          if (f->Dsdt != f->XDsdt) bad << "FADT 2.0 DSDT; ";
        }
      }
      if (fadt1 != 0 && !shared && special(EFI_ACPI_FADT_SIGNATURE, true) != nullptr) {
        const AcpiFadt* f = at(fadt1);
        holds(f->FirmwareCtrl, facs1, "FADT 1.0 FIRMWARE_CTRL");
        holds(f->Dsdt, dsdt1, "FADT 1.0 DSDT");
      }
    }
    if (AcpiPagesHeld() != pagesAtStart + registered.size()) {
      bad << "the driver holds " << AcpiPagesHeld() - pagesAtStart << " table page blocks for " << registered.size() << " tables; ";
    }
    if (!bad.str().empty()) return ::testing::AssertionFailure() << bad.str();
    return ::testing::AssertionSuccess();
  }

  size_t pagesAtStart = 0;
  EFI_ACPI_SUPPORT_PROTOCOL* acpi = nullptr;
  AcpiTableRegistry* reg = nullptr;
};

}  // namespace fwp::testing
