// Every pool and page allocation of S3Save failed in turn (the work area, the closed script
// image the recorder makes, the script copy), and the entry point's. A call that fails leaves
// the context record as it was, and the next S3Save, with nothing failing, still saves the
// whole script recorded before it.
#include <memory>

#include "acpi/AcpiS3Context.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/acpi/LegacyBiosStandIn.h"
#include "platform/providers/acpi/LegacyRegionStandIn.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "platform/providers/acpi/S3ContextRecordProvider.h"
#include "platform/testing/AllocationSweep.h"
#include "protocols/AcpiS3Save.h"
#include "protocols/AcpiSupport.h"
#include "protocols/BootScriptSave.h"

namespace fwp::testing {
namespace {

struct S3World : SweepWorld {
  std::unique_ptr<LegacyRegionStandIn> region;
  std::unique_ptr<LegacyBiosStandIn> legacyBios;
  std::unique_ptr<S3ContextRecordProvider> record;
  EFI_ACPI_S3_SAVE_PROTOCOL* s3 = nullptr;

  S3World() {
    region = std::make_unique<LegacyRegionStandIn>();
    region->Install(platform());
    legacyBios = std::make_unique<LegacyBiosStandIn>(platform(), *region);
    record = std::make_unique<S3ContextRecordProvider>(platform());
    EXPECT_EQ(record->Install(), EFI_SUCCESS);
  }
  // The recorder with three entries in table 0, the platform's ACPI tables published.
  void Recorded() {
    ASSERT_EQ(legacyBios->Install(), EFI_SUCCESS);
    Need("S3ScriptRecorder");
    auto* script = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    ASSERT_NE(script, nullptr);
    for (UINT32 value = 7; value < 10; ++value) {
      ASSERT_EQ(script->Write(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE,
                              EfiBootScriptWidthUint32, UINT64{0xE00F8000u}, UINTN{1}, &value),
                EFI_SUCCESS);
    }
    Need("AcpiTableManager");
    auto* acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    ASSERT_NE(acpi, nullptr);
    for (PlatformAcpiTable& t : PlatformAcpiTables()) {
      UINTN handle = 0;
      ASSERT_EQ(acpi->SetAcpiTable(acpi, t.bytes.data(), TRUE, t.versions, &handle), EFI_SUCCESS);
    }
    ASSERT_EQ(acpi->PublishTables(acpi, kAcpiAllVersions), EFI_SUCCESS);
  }
  void StartS3() {
    Need("AcpiS3Context");
    s3 = Locate<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID);
    ASSERT_NE(s3, nullptr);
  }
};

// The record's fields as the call left them, then an S3Save with nothing failing and the
// script it stored: the values of its entries.
std::string Observe(S3World& w) {
  std::ostringstream out;
  const AcpiS3ContextRecord& r = *w.record->Record();
  out << "facs " << r.FacsBase << " nvs size " << r.NvsAreaSize << " low " << r.LowMemoryBase << " memory "
      << r.TotalMemoryLength << " script " << (r.ScriptTableBase != 0) << '\n';
  if (w.s3 == nullptr) return out.str() + SystemView(w);
  out << "retry " << w.s3->S3Save(w.s3, nullptr) << '\n';
  if (r.ScriptTableBase != 0) {
    const Allocation* copy = w.platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(r.ScriptTableBase)));
    if (copy == nullptr) return out.str() + "script copy not allocated\n";
    ScriptImage image = DecodeScriptImage(reinterpret_cast<const uint8_t*>(copy->address), copy->size);
    out << "script " << image.error << ' ' << image.entries.size() << " entries:";
    for (const ScriptEntry& e : image.entries) {
      for (uint64_t v : e.values) out << ' ' << v;
    }
    out << '\n';
  }
  return out.str();
}

std::vector<SweepCase<S3World>> Cases() {
  std::vector<SweepCase<S3World>> cases;
  cases.push_back(EntryPointCase<S3World>("AcpiS3Context"));
  cases.push_back({"S3Save",
                   [](S3World& w) {
                     w.Recorded();
                     w.StartS3();
                   },
                   [](S3World& w) { return w.s3->S3Save(w.s3, nullptr); }, Observe});
  cases.back().errorMayKeepMemory =
      "when the script copy's pages fail, the closed image moves from the recorder to the driver for the next call";
  return cases;
}

class S3AllocationSweep : public ::testing::TestWithParam<SweepCase<S3World>> {};

TEST_P(S3AllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) { SweepAllocations(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Members, S3AllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
