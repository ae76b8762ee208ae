// Every pool and page allocation of the table registry failed in turn: the entry point, adds and
// replacements of ordinary and special tables, and enumeration (removals and publication
// allocate nothing). A call that fails leaves the registered tables and the published root
// tables, read from the configuration table down, as they were.
#include <cstring>

#include "acpi/AcpiTables.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "platform/testing/AllocationSweep.h"
#include "protocols/AcpiSupport.h"
#include "protocols/AcpiTableGuid.h"

namespace fwp::testing {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr EFI_ACPI_TABLE_VERSION V1 = EFI_ACPI_TABLE_VERSION_1_0B;
constexpr EFI_ACPI_TABLE_VERSION V2 = EFI_ACPI_TABLE_VERSION_2_0;

// The state one sweep case works on. acpi stays null until Start has run, and Observe relies on
// that to recognise the entry point case.
struct AcpiWorld : SweepWorld {
  ImageRecord* image = nullptr;
  EFI_ACPI_SUPPORT_PROTOCOL* acpi = nullptr;
  // Populated adds the platform tables first, so handles[i] belongs to entry i of
  // PlatformAcpiTables() and back() is the extra SSDT.
  std::vector<UINTN> handles;  // of the tables the set-up added, in order

  void Start() {
    Need("AcpiTableManager");
    acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    ASSERT_NE(acpi, nullptr);
  }
  // Takes the table by value because SetAcpiTable wants a non-const pointer. The zero handle asks
  // for a new table, and a failed add records no handle.
  void Add(Bytes table, EFI_ACPI_TABLE_VERSION versions) {
    UINTN handle = 0;
    ASSERT_EQ(acpi->SetAcpiTable(acpi, table.data(), TRUE, versions, &handle), EFI_SUCCESS);
    handles.push_back(handle);
  }
  // Handle 0 adds, a nonzero handle replaces, and a null table with a nonzero handle removes. The
  // handle is a by-value copy, so whatever the driver writes back is dropped; the cases need only
  // the status.
  EFI_STATUS Set(Bytes* table, EFI_ACPI_TABLE_VERSION versions, UINTN handle) {
    return acpi->SetAcpiTable(acpi, table == nullptr ? nullptr : table->data(), TRUE, versions, &handle);
  }
};

// A root table and what its entries name, read from the configuration table as an OS would.
void DescribeRoot(std::ostringstream& out, const char* name, const EFI_ACPI_DESCRIPTION_HEADER* root, size_t entry) {
  out << name << ' ' << HexText(root, root->Length) << '\n';
  // Stops before a partial last entry. With 8-byte entries and a Length of 52, it reads at 36 and
  // 44 and then ends.
  for (size_t at = sizeof(*root); at + entry <= root->Length; at += entry) {
    UINT64 address = 0;
    std::memcpy(&address, reinterpret_cast<const uint8_t*>(root) + at, entry);
    // An entry can be zero, as entry 0 is when its set has no FADT. It has no table to follow, but
    // its bytes are already in the root's hex dump.
    if (address == 0) continue;
    auto* table = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uintptr_t>(address));
    out << "  " << HexText(table, table->Length) << '\n';
  }
}

// Turns the visible state into text, so that before and after can be compared as strings. Without
// a located protocol it reports only whether one is installed, which is what a failed entry point
// must not change.
std::string Observe(AcpiWorld& w) {
  std::ostringstream out;
  if (w.acpi == nullptr) {
    out << "protocol " << (w.Locate<VOID>(EFI_ACPI_SUPPORT_PROTOCOL_GUID) != nullptr);
    return out.str();
  }
  for (UINTN index = 0;; ++index) {
    VOID* table = nullptr;
    EFI_ACPI_TABLE_VERSION versions = 0;
    UINTN handle = 0;
    EFI_STATUS status = w.acpi->GetAcpiTable(w.acpi, index, &table, &versions, &handle);
    if (status == EFI_NOT_FOUND) break;
    EXPECT_EQ(status, EFI_SUCCESS);
    // Leaving on any other error matters because the loop has no upper bound and a repeated
    // failure would never reach EFI_NOT_FOUND.
    if (EFI_ERROR(status)) break;
    auto* header = static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(table);
    out << "table " << handle << " versions " << versions << ' ' << HexText(table, header->Length) << '\n';
    // The table handed out is a pool buffer the caller owns, so each observation has to free it.
    w.bs()->FreePool(table);
  }
  for (const EFI_GUID* guid : {&EFI_ACPI_TABLE_GUID, &EFI_ACPI_20_TABLE_GUID}) {
    // The 1.0 RSDP shares the layout of the first 20 bytes, so this cast works for both as long as
    // the later fields are read only from revision 2 on.
    auto* rsdp = static_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(w.platform().ConfigurationTable(*guid));
    if (rsdp == nullptr) continue;
    out << "rsdp " << HexText(rsdp, rsdp->Revision >= 2 ? 36 : 20) << '\n';
    DescribeRoot(out, "rsdt", reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uintptr_t>(rsdp->RsdtAddress)), 4);
    if (rsdp->Revision >= 2) {
      DescribeRoot(out, "xsdt", reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uintptr_t>(rsdp->XsdtAddress)), 8);
    }
  }
  return out.str();
}

// The platform's tables, published, then one more ordinary table for both sets.
void Populated(AcpiWorld& w) {
  w.Start();
  for (PlatformAcpiTable& t : PlatformAcpiTables()) w.Add(t.bytes, t.versions);
  // Publishing before the last add means the cases start from root tables that are already in the
  // configuration table and have since been changed.
  ASSERT_EQ(w.acpi->PublishTables(w.acpi, kAcpiAllVersions), EFI_SUCCESS);
  w.Add(BuildTable(EFI_ACPI_SSDT_SIGNATURE, 64, 2, 0x55), V1 | V2);
}

// The handle of the platform table named `name`, in Populated's order.
UINTN HandleOf(AcpiWorld& w, const std::string& name) {
  std::vector<PlatformAcpiTable> tables = PlatformAcpiTables();
  for (size_t i = 0; i < tables.size(); ++i) {
    // Correct only while Populated adds the tables in list order and before anything else.
    if (tables[i].name == name) return w.handles[i];
  }
  // The 0 returned here would make SetAcpiTable add instead of replace, so the failure is recorded
  // first.
  ADD_FAILURE() << "no platform table " << name;
  return 0;
}

// Each case holds a name, a set-up, the call whose allocations are failed, and the observer.
// Tables are built inside the call's lambda, so every run gets fresh bytes.
std::vector<SweepCase<AcpiWorld>> Cases() {
  std::vector<SweepCase<AcpiWorld>> cases;
  // Loading belongs to the set-up, so the call covers only what starting the image allocates.
  cases.push_back({"EntryPoint",
                   [](AcpiWorld& w) { w.image = w.images().Load("AcpiTableManager"); },
                   [](AcpiWorld& w) { return w.images().Start(*w.image); }, Observe});
  cases.push_back({"AddAnSsdt", Populated,
                   [](AcpiWorld& w) {
                     // 5000 bytes need two 4096-byte pages, unlike the small tables in the other
                     // SSDT cases.
                     Bytes t = BuildTable(EFI_ACPI_SSDT_SIGNATURE, 5000, 2, 1);
                     return w.Set(&t, V1 | V2, 0);
                   },
                   Observe});
  cases.push_back({"AddAFacsToAnEmptyRegistry", [](AcpiWorld& w) { w.Start(); },
                   [](AcpiWorld& w) {
                     Bytes t = BuildFacs();
                     return w.Set(&t, V1 | V2, 0);
                   },
                   Observe});
  cases.push_back({"ReplaceAnSsdt", Populated,
                   [](AcpiWorld& w) {
                     Bytes t = BuildTable(EFI_ACPI_SSDT_SIGNATURE, 80, 2, 2);
                     return w.Set(&t, V1 | V2, w.handles.back());
                   },
                   Observe});
  cases.push_back({"ReplaceAnSsdtForOneSet", Populated,
                   [](AcpiWorld& w) {
                     Bytes t = BuildTable(EFI_ACPI_SSDT_SIGNATURE, 80, 2, 2);
                     // The SSDT was added for both sets. Replacing it for 2.0 alone leaves the old
                     // table in the 1.0 set, with both under the same handle.
                     return w.Set(&t, V2, w.handles.back());
                   },
                   Observe});
  cases.push_back({"ReplaceTheFacs", Populated,
                   [](AcpiWorld& w) {
                     Bytes t = BuildFacs();
                     // The FADT links to the FACS, so a failed replacement must also leave those
                     // links as they were; the DSDT case below checks the same.
                     return w.Set(&t, kAcpiAllVersions, HandleOf(w, "FACS"));
                   },
                   Observe});
  cases.push_back({"ReplaceTheDsdt", Populated,
                   [](AcpiWorld& w) {
                     Bytes t = BuildDsdt();
                     return w.Set(&t, kAcpiAllVersions, HandleOf(w, "DSDT"));
                   },
                   Observe});
  cases.push_back({"GetAcpiTable", Populated,
                   [](AcpiWorld& w) {
                     VOID* table = nullptr;
                     EFI_ACPI_TABLE_VERSION versions = 0;
                     UINTN handle = 0;
                     // Index 1 is the second table in the list. A successful call has to free its
                     // copy, or the buffer would outlive the case.
                     EFI_STATUS status = w.acpi->GetAcpiTable(w.acpi, 1, &table, &versions, &handle);
                     if (!EFI_ERROR(status)) w.bs()->FreePool(table);
                     return status;
                   },
                   Observe});
  return cases;
}

class AcpiAllocationSweep : public ::testing::TestWithParam<SweepCase<AcpiWorld>> {};

TEST_P(AcpiAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(GetParam());
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Calls, AcpiAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
