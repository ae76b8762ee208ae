// AcpiTableManager on the target: tables of both sets handed in, their copies in pages of the
// right memory type below 4 GB as the implementation's memory map shows them, the RSDPs
// published in its configuration table, the root tables and the FADT links read back from
// there as an OS would, a removal, and a table with an impossible Length refused. The FADT,
// FACS and DSDT stay published for the AcpiS3Context check.
#include "../Check.h"
#include "../MemoryMap.h"
#include "acpi/AcpiTables.h"
#include "lib/DriverSupportLib.h"
#include "protocols/AcpiSupport.h"
#include "protocols/AcpiTableGuid.h"

namespace {

constexpr EFI_ACPI_TABLE_VERSION kV1 = EFI_ACPI_TABLE_VERSION_1_0B;
constexpr EFI_ACPI_TABLE_VERSION kV2 = EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;
constexpr EFI_ACPI_TABLE_VERSION kAll = kV1 | kV2;

// The tables handed in, built at run time in zeroed static buffers.
alignas(8) UINT8 gFadt1[116];
alignas(8) UINT8 gFadt2[244];
alignas(8) UINT8 gFacs[64];
alignas(8) UINT8 gDsdt[36];  // a definition block with no body
alignas(8) UINT8 gSsdt[48];

void Put32(UINT8* at, UINT32 value) { MemoryCopy(at, &value, 4); }
UINT32 Get32(const UINT8* at) {
  UINT32 v;
  MemoryCopy(&v, at, 4);
  return v;
}
UINT64 Get64(const UINT8* at) {
  UINT64 v;
  MemoryCopy(&v, at, 8);
  return v;
}
const UINT8* At(UINT64 address) { return reinterpret_cast<const UINT8*>(static_cast<UINTN>(address)); }

UINT8 Sum(const UINT8* bytes, UINTN length) {
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = static_cast<UINT8>(sum + bytes[i]);
  return sum;
}

// A header with this check's identity ("FWCHK "), so that the published RSDPs are told from
// the implementation's own.
void Header(UINT8* table, UINT32 signature, UINT32 length, UINT8 revision) {
  Put32(table, signature);
  Put32(table + 4, length);
  table[8] = revision;
  MemoryCopy(table + 10, "FWCHK ", 6);
  MemoryCopy(table + 16, "TARGET  ", 8);
  Put32(table + 24, 1);
  Put32(table + 28, AcpiSignature("FWCK"));
  Put32(table + 32, 1);
}

void BuildTables() {
  Header(gFadt1, EFI_ACPI_FADT_SIGNATURE, sizeof gFadt1, 1);
  Header(gFadt2, EFI_ACPI_FADT_SIGNATURE, sizeof gFadt2, 4);
  Put32(gFacs, EFI_ACPI_FACS_SIGNATURE);
  Put32(gFacs + 4, sizeof gFacs);
  gFacs[32] = 1;
  Header(gDsdt, EFI_ACPI_DSDT_SIGNATURE, sizeof gDsdt, 2);
  Header(gSsdt, EFI_ACPI_SSDT_SIGNATURE, sizeof gSsdt, 2);
  for (UINTN i = 36; i < sizeof gSsdt; ++i) gSsdt[i] = static_cast<UINT8>(0xA0 + i);
  gSsdt[9] = 0x55;  // a wrong checksum for the registry to replace
}

void RunAcpiTableManagerCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  if (!context.ExpectStatus(context.StartDriver("AcpiTableManager"), EFI_SUCCESS, "start")) return;
  EFI_ACPI_SUPPORT_PROTOCOL* acpi = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_ACPI_SUPPORT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&acpi));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  BuildTables();
  struct HandOff {
    UINT8* table;
    EFI_ACPI_TABLE_VERSION versions;
  };
  // The FADTs first: the FACS and DSDT that follow are linked into them.
  const HandOff handOffs[] = {{gFadt1, kV1}, {gFadt2, kV2}, {gFacs, kAll}, {gDsdt, kAll}, {gSsdt, kAll}};
  bool added = true;
  UINTN handles[5] = {};
  for (UINTN i = 0; i < 5; ++i) {
    status = acpi->SetAcpiTable(acpi, handOffs[i].table, TRUE, handOffs[i].versions, &handles[i]);
    if (EFI_ERROR(status)) {
      context.Fail("add", "table %u: %r", static_cast<UINT32>(i), status);
      added = false;
    }
  }
  if (!added) return;
  context.Pass("add");
  context.Expect(handles[0] == 1 && handles[4] == 5, "handles", "handles %u..%u", static_cast<UINT32>(handles[0]),
                 static_cast<UINT32>(handles[4]));

  // Enumeration hands out pool copies: the SSDT as given but with its checksum made valid.
  VOID* copy = nullptr;
  EFI_ACPI_TABLE_VERSION versions = 0;
  UINTN handle = 0;
  status = acpi->GetAcpiTable(acpi, 4, &copy, &versions, &handle);
  if (context.ExpectStatus(status, EFI_SUCCESS, "get")) {
    const UINT8* c = static_cast<const UINT8*>(copy);
    bool same = true;
    for (UINTN i = 0; i < sizeof gSsdt; ++i) same = same && (i == 9 || c[i] == gSsdt[i]);
    context.Expect(same && Sum(c, sizeof gSsdt) == 0 && versions == kAll && handle == 5, "get-copy",
                   "versions %x handle %u checksum byte %x", versions, static_cast<UINT32>(handle), c[9]);
    bs->FreePool(copy);
  }
  context.ExpectStatus(acpi->GetAcpiTable(acpi, 5, &copy, &versions, &handle), EFI_NOT_FOUND, "get-past-end");

  if (!context.ExpectStatus(acpi->PublishTables(acpi, kAll), EFI_SUCCESS, "publish")) return;
  VOID* v1 = nullptr;
  VOID* v2 = nullptr;
  ConfigTableLookup(&EFI_ACPI_TABLE_GUID, &v1);
  ConfigTableLookup(&EFI_ACPI_20_TABLE_GUID, &v2);
  const auto* rsdp1 = static_cast<const UINT8*>(v1);
  const auto* rsdp2 = static_cast<const UINT8*>(v2);
  if (!context.Expect(rsdp1 != nullptr && rsdp2 != nullptr, "config-table", "RSDPs %p %p", rsdp1, rsdp2)) return;
  context.Expect(MemoryCompare(rsdp1, "RSD PTR ", 8) == 0 && MemoryCompare(rsdp2 + 9, "FWCHK ", 6) == 0 &&
                     rsdp2[15] == 2 && Get32(rsdp2 + 20) == 36,
                 "rsdp-contents", "revision %u length %u", rsdp2[15], Get32(rsdp2 + 20));
  context.Expect(Sum(rsdp1, 20) == 0 && Sum(rsdp2, 20) == 0 && Sum(rsdp2, 36) == 0, "rsdp-checksums",
                 "sums %x %x %x", Sum(rsdp1, 20), Sum(rsdp2, 20), Sum(rsdp2, 36));

  // The 1.0 set: RSDT of entry 0 (the 1.0 FADT) and the SSDT.
  const UINT8* rsdt = At(Get32(rsdp1 + 16));
  const UINT8* fadt1 = At(Get32(rsdt + 36));
  context.Expect(Get32(rsdt + 4) == 44 && Sum(rsdt, 44) == 0 && Get32(fadt1) == EFI_ACPI_FADT_SIGNATURE &&
                     Get32(fadt1 + 4) == 116 && Get32(At(Get32(rsdt + 40))) == EFI_ACPI_SSDT_SIGNATURE,
                 "rsdt-1.0", "length %u", Get32(rsdt + 4));
  // The 2.0 set: the XSDT names the 2.0 FADT and the SSDT with 64-bit entries.
  const UINT8* xsdt = At(Get64(rsdp2 + 24));
  const UINT8* fadt2 = At(Get64(xsdt + 36));
  context.Expect(Get32(xsdt) == EFI_ACPI_XSDT_SIGNATURE && Get32(xsdt + 4) == 52 && Sum(xsdt, 52) == 0 &&
                     Get32(fadt2 + 4) == 244 && Get64(xsdt + 44) == Get32(rsdt + 40),
                 "xsdt", "length %u", Get32(xsdt + 4));
  const UINT8* facs = At(Get32(fadt2 + 36));
  const UINT8* dsdt = At(Get32(fadt2 + 40));
  context.Expect(Get32(facs) == EFI_ACPI_FACS_SIGNATURE && Get32(dsdt) == EFI_ACPI_DSDT_SIGNATURE &&
                     Get64(fadt2 + 132) == Get32(fadt2 + 36) && Get64(fadt2 + 140) == Get32(fadt2 + 40) &&
                     Get32(fadt1 + 36) == Get32(fadt2 + 36) && Get32(fadt1 + 40) == Get32(fadt2 + 40),
                 "fadt-links", "FIRMWARE_CTRL %x DSDT %x", Get32(fadt2 + 36), Get32(fadt2 + 40));
  context.Expect(Sum(fadt1, 116) == 0 && Sum(fadt2, 244) == 0 && Sum(dsdt, 36) == 0, "fadt-checksums",
                 "sums %x %x", Sum(fadt1, 116), Sum(fadt2, 244));

  // Where the implementation put the pages.
  UINT32 facsType = target::MemoryTypeAt(bs, Get32(fadt2 + 36));
  UINT32 fadtType = target::MemoryTypeAt(bs, reinterpret_cast<UINTN>(fadt2));
  UINT32 rootType = target::MemoryTypeAt(bs, reinterpret_cast<UINTN>(rsdt));
  context.Expect(facsType == EfiACPIMemoryNVS && fadtType == EfiACPIReclaimMemory && rootType == EfiACPIReclaimMemory,
                 "memory-types", "FACS %u FADT %u root tables %u", facsType, fadtType, rootType);

  // Removing the SSDT from every set shrinks the published root tables in place.
  handle = 5;
  if (context.ExpectStatus(acpi->SetAcpiTable(acpi, nullptr, FALSE, kAll, &handle), EFI_SUCCESS, "remove")) {
    context.Expect(Get32(rsdt + 4) == 40 && Sum(rsdt, 40) == 0 && Get32(xsdt + 4) == 44 && Sum(xsdt, 44) == 0,
                   "remove-root-tables", "lengths %u %u", Get32(rsdt + 4), Get32(xsdt + 4));
  }

  // A table whose Length cannot be a table is refused without consuming a handle.
  alignas(8) UINT8 shortTable[36] = {};
  Header(shortTable, EFI_ACPI_SSDT_SIGNATURE, 20, 1);
  handle = 0;
  context.ExpectStatus(acpi->SetAcpiTable(acpi, shortTable, TRUE, kAll, &handle), EFI_ABORTED, "short-length");
  handle = 0;
  status = acpi->SetAcpiTable(acpi, gSsdt, TRUE, kV1, &handle);
  context.Expect(status == EFI_SUCCESS && handle == 6, "next-handle", "%r, handle %u", status, static_cast<UINT32>(handle));
  acpi->SetAcpiTable(acpi, nullptr, FALSE, kAll, &handle);
}

constinit const target::TargetCheck kAcpiTableManagerCheck = {
    .Driver = "AcpiTableManager",
    .Order = target::kOrderConsumer,
    .Run = RunAcpiTableManagerCheck,
};
FW_TARGET_CHECK(kAcpiTableManagerCheck);

}  // namespace
