// A platform with the table registry started, helpers to hand it tables, and a check that reads
// the root tables from scratch, the way an OS would, and compares them with the registry.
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
  }

  EFI_STATUS Set(const Bytes* table, EFI_ACPI_TABLE_VERSION versions, UINTN* handle, bool checksum = true) {
    return acpi->SetAcpiTable(acpi, table == nullptr ? nullptr : const_cast<uint8_t*>(table->data()),
                              checksum ? TRUE : FALSE, versions, handle);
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

  // Reads everything from the RSDPs down and from the registry's records, and checks it:
  // every checksum, every Length, both root sets listing exactly the registered ordinary tables
  // of their set in registration order, the XSDT agreeing with the RSDT of its set, entry 0
  // empty or the set's FADT, the special-table links, each copy in its own pages of the right
  // memory type, and the published RSDPs in the configuration table. Tables added with the
  // checksum flag FALSE are named in `unchecked`.
  ::testing::AssertionResult Consistent(std::vector<UINTN> unchecked = {}) {
    std::ostringstream bad;
    auto* r1 = reg->RsdpV1;
    auto* r2 = reg->RsdpV2;
    if (r1->Signature != EFI_ACPI_RSDP_SIGNATURE || r2->Signature != EFI_ACPI_RSDP_SIGNATURE) bad << "RSDP signature; ";
    if (ByteSum(r1, 20) != 0) bad << "RSDP 1.0 checksum; ";
    if (ByteSum(r2, 20) != 0) bad << "RSDP 2.0 checksum; ";
    if (ByteSum(r2, 36) != 0) bad << "RSDP 2.0 extended checksum; ";
    if (r1->Revision != 0 || r2->Revision != 2 || r2->Length != 36) bad << "RSDP revision or length; ";
    if (r1->RsdtAddress != Address(reg->RsdtV1) || r2->RsdtAddress != Address(reg->RsdtV2) ||
        r2->XsdtAddress != Address(reg->Xsdt)) {
      bad << "RSDP addresses; ";
    }
    struct Root {
      const char* name;
      AcpiHeader* table;
      UINT32 signature;
      UINT32 count;
      UINT32 entrySize;
    };
    for (const Root& root : {Root{"RSDT 1.0", reg->RsdtV1, EFI_ACPI_RSDT_SIGNATURE, reg->RootCountV1, 4},
                             Root{"RSDT 2.0", reg->RsdtV2, EFI_ACPI_RSDT_SIGNATURE, reg->RootCountV2, 4},
                             Root{"XSDT", reg->Xsdt, EFI_ACPI_XSDT_SIGNATURE, reg->RootCountV2, 8}}) {
      if (root.table->Signature != root.signature) bad << root.name << " signature; ";
      if (root.table->Length != 36 + root.count * root.entrySize) bad << root.name << " Length; ";
      if (root.count < 1 || root.count > 20) bad << root.name << " count " << root.count << "; ";
      if (ByteSum(root.table, root.table->Length) != 0) bad << root.name << " checksum; ";
    }
    std::vector<RecordView> records = Records();
    std::vector<uint32_t> expectV1, expectV2;
    for (auto& r : records) {
      if (Special(r.copy->Signature)) continue;
      if (r.versions & V1) expectV1.push_back(Address(r.copy));
      if (r.versions & (V2 | V3)) expectV2.push_back(Address(r.copy));
    }
    auto e1 = RsdtEntries(reg->RsdtV1);
    auto e2 = RsdtEntries(reg->RsdtV2);
    auto x = XsdtEntries(reg->Xsdt);
    if (std::vector<uint32_t>(e1.begin() + 1, e1.end()) != expectV1) bad << "RSDT 1.0 entries; ";
    if (std::vector<uint32_t>(e2.begin() + 1, e2.end()) != expectV2) bad << "RSDT 2.0 entries; ";
    if (x.size() != e2.size() || !std::equal(x.begin(), x.end(), e2.begin())) bad << "XSDT differs from RSDT 2.0; ";
    if (e1[0] != 0 && e1[0] != Address(reg->FadtV1)) bad << "RSDT 1.0 entry 0; ";
    if (e2[0] != 0 && e2[0] != Address(reg->FadtV2)) bad << "RSDT 2.0 entry 0; ";

    for (auto& r : records) {
      UINT32 length = r.copy->Length;
      bool facs = r.copy->Signature == EFI_ACPI_FACS_SIGNATURE;
      bool skip = std::find(unchecked.begin(), unchecked.end(), r.handle) != unchecked.end();
      if (!facs && !skip && ByteSum(r.copy, length) != 0) bad << "table " << r.handle << " checksum; ";
      const Allocation* a = platform().Memory().Find(r.copy);
      if (a == nullptr || !a->pages || a->address != r.pageBase || a->address != Address(r.copy) ||
          a->size != r.pageCount * 4096u || r.pageCount != (length + 4095) / 4096 ||
          a->type != (facs ? EfiACPIMemoryNVS : EfiACPIReclaimMemory)) {
        bad << "table " << r.handle << " pages; ";
      }
    }
    // The one table of each special kind per set, and the registry's links to it.
    struct Kind {
      UINT32 signature;
      const void* v1;
      const void* v2;
    };
    for (const Kind& k : {Kind{EFI_ACPI_FADT_SIGNATURE, reg->FadtV1, reg->FadtV2},
                          Kind{EFI_ACPI_FACS_SIGNATURE, reg->FacsV1, reg->FacsV2},
                          Kind{EFI_ACPI_DSDT_SIGNATURE, reg->DsdtV1, reg->DsdtV2}}) {
      const void* held1 = nullptr;
      const void* held2 = nullptr;
      for (auto& r : records) {
        if (r.copy->Signature != k.signature) continue;
        if (r.versions & V1) held1 = r.copy;
        if (r.versions & (V2 | V3)) held2 = r.copy;
      }
      if (held1 != k.v1 || held2 != k.v2) bad << "special-table links of " << std::hex << k.signature << std::dec << "; ";
    }
    if (reg->FadtV2 != nullptr) {
      // A FADT registered for both sets is one buffer: its 32-bit fields name whichever set's
      // table was linked last, its X_ fields the 2.0 set's.
      AcpiFadt* f = reg->FadtV2;
      bool shared = reg->FadtV1 == f;
      auto names = [&](uint32_t field, const void* v2, const void* v1) {
        return field == Address(v2) || (shared && field == Address(v1));
      };
      if (!names(f->FirmwareCtrl, reg->FacsV2, reg->FacsV1) || f->XFirmwareCtrl != Address(reg->FacsV2)) {
        bad << "FADT 2.0 FACS link; ";
      }
      if (!names(f->Dsdt, reg->DsdtV2, reg->DsdtV1) || f->XDsdt != Address(reg->DsdtV2)) bad << "FADT 2.0 DSDT link; ";
    }
    if (reg->FadtV1 != nullptr && reg->FadtV1 != reg->FadtV2) {
      AcpiFadt* f = reg->FadtV1;
      if (f->FirmwareCtrl != Address(reg->FacsV1)) bad << "FADT 1.0 FACS link; ";
      if (f->Dsdt != Address(reg->DsdtV1)) bad << "FADT 1.0 DSDT link; ";
    }
    if (reg->PublishedV1 && platform().ConfigurationTable(EFI_ACPI_TABLE_GUID) != reg->RsdpV1) bad << "RSDP 1.0 not published; ";
    if (reg->PublishedV2 && platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID) != reg->RsdpV2) bad << "RSDP 2.0 not published; ";
    if (!bad.str().empty()) return ::testing::AssertionFailure() << bad.str();
    return ::testing::AssertionSuccess();
  }

  EFI_ACPI_SUPPORT_PROTOCOL* acpi = nullptr;
  AcpiTableRegistry* reg = nullptr;
};

}  // namespace fwp::testing
