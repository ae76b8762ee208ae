// A platform for the S3 context driver: the record and its variable, the legacy region and
// legacy BIOS stand-ins, and on request the boot script recorder and the table registry with
// the platform's tables published, or hand-made root tables for the FACS search.
#pragma once

#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/HobList.h"
#include "platform/providers/acpi/LegacyBiosStandIn.h"
#include "platform/providers/acpi/LegacyRegionStandIn.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "platform/providers/acpi/S3ContextRecordProvider.h"
#include "platform/testing/FwTest.h"
#include "protocols/AcpiS3Save.h"
#include "protocols/AcpiSupport.h"
#include "protocols/AcpiTableGuid.h"
#include "protocols/BootScriptSave.h"

namespace fwp::testing {

using Bytes = std::vector<uint8_t>;

class S3Test : public PlatformTest {
 public:
  S3Test() {
    region = std::make_unique<LegacyRegionStandIn>();
    region->Install(platform());
    legacyBios = std::make_unique<LegacyBiosStandIn>(platform(), *region);
    record = std::make_unique<S3ContextRecordProvider>(platform());
    record->Install();
  }

  void StartRecorder() {
    ASSERT_EQ(images().Run("S3ScriptRecorder").status, EFI_SUCCESS);
    script = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    ASSERT_NE(script, nullptr);
  }
  // `count` memory writes into table 0, each of value base + i.
  void RecordWrites(UINT32 count, UINT32 base = 0) {
    for (UINT32 i = 0; i < count; ++i) {
      UINT32 value = base + i;
      ASSERT_EQ(script->Write(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE,
                              EfiBootScriptWidthUint32, UINT64{0xE00F8000u + 4 * (i % 64)}, UINTN{1}, &value),
                EFI_SUCCESS);
    }
  }
  // The table registry with the platform's tables, published for `versions`.
  void StartAcpi(EFI_ACPI_TABLE_VERSION versions = kAcpiAllVersions) {
    ASSERT_EQ(images().Run("AcpiTableManager").status, EFI_SUCCESS);
    acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    ASSERT_NE(acpi, nullptr);
    for (PlatformAcpiTable& t : PlatformAcpiTables()) {
      UINTN handle = 0;
      ASSERT_EQ(acpi->SetAcpiTable(acpi, t.bytes.data(), TRUE, t.versions, &handle), EFI_SUCCESS) << t.name;
      if (t.name == "FACS") facsHandle = handle;
    }
    ASSERT_EQ(acpi->PublishTables(acpi, versions), EFI_SUCCESS);
  }
  // The registered FACS copy, found through GetAcpiTable's handle and the published tables.
  UINT32 RegisteredFacs() {
    auto* rsdp = static_cast<EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
        platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID) ? platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID)
                                                               : platform().ConfigurationTable(EFI_ACPI_TABLE_GUID));
    if (rsdp == nullptr) return 0;
    auto* rsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uintptr_t>(rsdp->RsdtAddress));
    UINT32 fadt;
    std::memcpy(&fadt, reinterpret_cast<uint8_t*>(rsdt) + 36, 4);
    return reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(static_cast<uintptr_t>(fadt))->FirmwareCtrl;
  }
  void StartS3() {
    ASSERT_EQ(images().Run("AcpiS3Context").status, EFI_SUCCESS);
    s3 = Locate<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID);
    ASSERT_NE(s3, nullptr);
  }
  // Everything S3Save needs.
  void StartAll() {
    legacyBios->Install();
    StartRecorder();
    RecordWrites(3);
    StartAcpi();
    StartS3();
  }

  EFI_STATUS Save(UINTN legacyAddress = 0) {
    return s3->S3Save(s3, reinterpret_cast<VOID*>(legacyAddress));
  }

  // Points a legacy BIOS's Compatibility16 entry point where no code is, so that its FarCall86
  // fails (carry set) with the registers as they were; or back at its code.
  static void BreakCallEntry(LegacyBiosStandIn& bios, bool broken = true) {
    auto* record = reinterpret_cast<uint8_t*>(bios.Protocol()) - LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET;
    UINT16 offset = broken ? LegacyBiosStandIn::kCallOffset + 1 : LegacyBiosStandIn::kCallOffset;
    std::memcpy(record + LEGACY_BIOS_PRIVATE_CALL_OFFSET_OFFSET, &offset, sizeof offset);
  }

  Bytes RecordBytes() const {
    return Bytes(record->Bytes(), record->Bytes() + S3ContextRecordProvider::kRecordSize);
  }
  AcpiS3ContextRecord& Context() const { return *record->Record(); }

  // Hand-made tables for the FACS search, kept alive for the test.
  uint8_t* Keep(Bytes bytes) {
    kept.push_back(std::move(bytes));
    return kept.back().data();
  }

  std::unique_ptr<LegacyRegionStandIn> region;
  std::unique_ptr<LegacyBiosStandIn> legacyBios;
  std::unique_ptr<S3ContextRecordProvider> record;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  EFI_ACPI_SUPPORT_PROTOCOL* acpi = nullptr;
  EFI_ACPI_S3_SAVE_PROTOCOL* s3 = nullptr;
  UINTN facsHandle = 0;
  std::list<Bytes> kept;

  using PlatformTest::bs;
  using PlatformTest::platform;
  using PlatformTest::hobs;
};

}  // namespace fwp::testing
