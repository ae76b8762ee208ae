// AcpiS3Context on the target, late in the run: the context record named by
// "AcpiGlobalVariable" filled from the boot script it closes (compared byte for byte with the
// entries written here), the FACS of the ACPI tables published in the configuration table, the
// work area in ACPI NVS memory as the implementation's memory map shows it and the memory total
// of the HOB list; the block below 1 MB through a legacy BIOS that arrives only after S3Save
// (the implementation has none), and the second and third calls.
#include "../Check.h"
#include "../MemoryMap.h"
#include "../platform/TargetPlatform.h"
#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "lib/DriverSupportLib.h"
#include "protocols/AcpiS3Save.h"
#include "protocols/AcpiTableGuid.h"
#include "protocols/BootScriptSave.h"
#include "protocols/LegacyBios.h"
#include "protocols/LegacyRegion.h"

namespace {

constexpr UINTN kRecordSize = 64;
// Pattern for the bytes that must stay unwritten; a nonzero value shows up even a stray zero
// write.
constexpr UINT8 kFill = 0x5A;

// The two entries written into table 0 and the image S3Save must copy: header (reserved bytes
// 3-4 and 9-12 not compared), two 23-byte memory writes, end entry.
constexpr UINT8 kScript[] = {
    0xAA, 0x00, 0x0D, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x14, 0x81, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00, 0xFD, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x20, 0x81, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x81,
    0xFF, 0x00, 0x03,
};
// 13 header bytes, two entries of 23 and a 3-byte end entry: 13 + 46 + 3 = 62.
static_assert(sizeof(kScript) == 62);

bool Reserved(UINTN i) { return i == 3 || i == 4 || (i >= 9 && i < 13); }

// ---- a legacy BIOS of this platform's layout, arriving late ----

constexpr UINT16 kCallSegment = 0xF000;
constexpr UINT16 kCallOffset = 0x1234;
constexpr UINT32 kBlock = 0xF8000;  // handed out, never written: the region is the firmware's

struct RegionCall {
  bool unlock;
  UINT32 start, length;
  bool granularity;
};
// Log of the lock and unlock calls in the order they came, read back by the "legacy-region"
// expectation.
RegionCall gRegionCalls[8];
UINTN gRegionCallCount;
bool gRegionOpen;
UINTN gFarCalls;
EFI_IA32_REGISTER_SET gFarCallIn;
UINT16 gFarCallSegment, gFarCallOffset;
bool gFarCallRegionOpen;

// Shared by the lock and unlock entry points. Keeps the arguments for later comparison and tracks
// in gRegionOpen whether the last call was an unlock, which FarCall86 samples. It reports success
// without touching hardware.
EFI_STATUS Record(bool unlock, UINT32 start, UINT32 length, UINT32* granularity) {
  // The count stops at 8, so calls beyond the array are not logged, though they still change
  // gRegionOpen. Exactly 2 calls are expected, so a full log is already a failure.
  if (gRegionCallCount < 8) gRegionCalls[gRegionCallCount++] = {unlock, start, length, granularity != nullptr};
  gRegionOpen = unlock;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RegionDecode(EFI_LEGACY_REGION_PROTOCOL*, UINT32, UINT32, BOOLEAN*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI RegionLock(EFI_LEGACY_REGION_PROTOCOL*, UINT32 s, UINT32 l, UINT32* g) { return Record(false, s, l, g); }
EFI_STATUS EFIAPI RegionBootLock(EFI_LEGACY_REGION_PROTOCOL*, UINT32 s, UINT32 l, UINT32* g) {
  return Record(false, s, l, g);
}
EFI_STATUS EFIAPI RegionUnLock(EFI_LEGACY_REGION_PROTOCOL*, UINT32 s, UINT32 l, UINT32* g) { return Record(true, s, l, g); }

constinit EFI_LEGACY_REGION_PROTOCOL gRegion = {RegionDecode, RegionLock, RegionBootLock, RegionUnLock};

// Plays the Compatibility16 call that hands out low memory. The register set is both input and
// output, so it is copied to gFarCallIn before the results overwrite AX, BX and DS. The region
// state is sampled here because the driver may close the region again as soon as the call returns.
BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL*, UINT16 segment, UINT16 offset, EFI_IA32_REGISTER_SET* regs, VOID*,
                         UINTN) {
  ++gFarCalls;
  gFarCallIn = *regs;
  gFarCallSegment = segment;
  gFarCallOffset = offset;
  gFarCallRegionOpen = gRegionOpen;
  regs->X.AX = 0;
  // Returns kBlock as a real-mode DS:BX pair: 0xF8000 >> 4 is 0xF800, masked to segment 0xF000,
  // and BX is 0x8000. The caller gets 0xF000 * 16 + 0x8000 = 0xF8000 back.
  regs->X.DS = static_cast<UINT16>(kBlock >> 4 & 0xF000);
  regs->X.BX = static_cast<UINT16>(kBlock & 0xFFFF);
  return FALSE;
}
BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL*, UINT8, EFI_IA32_REGISTER_SET*) { return TRUE; }

// The implementation record: the interface 8 bytes in, the legacy region protocol and the
// Compatibility16 entry point at their places.
alignas(8) UINT8 gLegacyRecord[0x100];

// Fills gLegacyRecord and returns a pointer into its middle, so that code given only the interface
// can reach the region pointer and the entry point at fixed distances from it. Members other than
// Int86 and FarCall86 stay null. The record refers to gRegion by address, and both are static, so
// they outlive the installation.
EFI_LEGACY_BIOS_PROTOCOL* BuildLegacyBios() {
  EFI_LEGACY_BIOS_PROTOCOL protocol = {};
  protocol.Int86 = Int86;
  protocol.FarCall86 = FarCall86;
  MemoryCopy(gLegacyRecord + LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET, &protocol, sizeof protocol);
  EFI_LEGACY_REGION_PROTOCOL* region = &gRegion;
  MemoryCopy(gLegacyRecord + LEGACY_BIOS_PRIVATE_LEGACY_REGION_OFFSET, &region, sizeof region);
  MemoryCopy(gLegacyRecord + LEGACY_BIOS_PRIVATE_CALL_SEGMENT_OFFSET, &kCallSegment, 2);
  MemoryCopy(gLegacyRecord + LEGACY_BIOS_PRIVATE_CALL_OFFSET_OFFSET, &kCallOffset, 2);
  return reinterpret_cast<EFI_LEGACY_BIOS_PROTOCOL*>(gLegacyRecord + LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET);
}

// ---- helpers ----

// The FACS the resume code will find: the first ACPI RSDP of the configuration table, its RSDT,
// the first FADT listed, its FIRMWARE_CTRL.
UINT32 PublishedFacs(EFI_SYSTEM_TABLE* st) {
  // Follows the table order and accepts either ACPI GUID, so the first match decides which RSDP is
  // used, whatever its version. Both kinds carry the 32-bit RsdtAddress used here.
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& e = st->ConfigurationTable[i];
    if (!GuidEqual(&e.VendorGuid, &EFI_ACPI_20_TABLE_GUID) && !GuidEqual(&e.VendorGuid, &EFI_ACPI_TABLE_GUID)) continue;
    const auto* rsdp = static_cast<const EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(e.VendorTable);
    const auto* rsdt = reinterpret_cast<const UINT8*>(static_cast<UINTN>(rsdp->RsdtAddress));
    UINT32 length;
    MemoryCopy(&length, rsdt + 4, 4);
    // Entries are 32-bit addresses that follow the 36-byte table header. A length of 44, for
    // example, gives two entries, at offsets 36 and 40.
    for (UINT32 at = 36; at + 4 <= length; at += 4) {
      UINT32 entry;
      MemoryCopy(&entry, rsdt + at, 4);
      if (entry == 0) continue;
      const auto* fadt = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(static_cast<UINTN>(entry));
      if (fadt->Header.Signature == EFI_ACPI_FADT_SIGNATURE) return fadt->FirmwareCtrl;
    }
    // Only the first RSDP is followed; if its RSDT lists no FADT the answer is 0, which the "facs"
    // expectation treats as a failure.
    return 0;
  }
  return 0;
}

// Counterpart of the SetMem calls in RunAcpiS3ContextCheck: the ranges tested here must be ones
// those calls leave at kFill. If the record layout changes, both places have to change together.
bool FillIntact(const UINT8* record) {
  for (UINTN i = 0; i < kRecordSize; ++i) {
    bool unwritten = (i >= 12 && i < 16) || (i >= 32 && i < 40) || i >= sizeof(AcpiS3ContextRecord);
    if (unwritten && record[i] != kFill) return false;
  }
  return true;
}

// Prepares the record, its variable and the boot script before starting AcpiS3Context, then calls
// S3Save three times and judges the record after each stage. A failed setup step returns early
// because the later steps dereference what it should have produced.
void RunAcpiS3ContextCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  VOID* found = nullptr;
  if (!EFI_ERROR(bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, &found))) {
    context.Info("a legacy BIOS is already installed: the late-arrival part does not apply");
  }
  // When a legacy BIOS already exists, the first S3Save is expected to succeed outright and the
  // late-arrival block is skipped.
  const bool lateLegacyBios = found == nullptr;

  // The record and its variable, as the earlier boot phase would leave them.
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  // The address goes in as the upper limit and comes back as the result. Staying below 4 GB
  // matters because the variable holds only 32 bits of it.
  EFI_STATUS status = bs->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "record-page")) return;
  auto* bytes = reinterpret_cast<UINT8*>(static_cast<UINTN>(page));
  // The whole record area is filled first, then the field ranges 0-11, 16-31 and 40-55 are zeroed.
  // Bytes 12-15, 32-39 and 56-63 keep the pattern for FillIntact.
  bs->SetMem(bytes, kRecordSize, kFill);
  bs->SetMem(bytes, 12, 0);
  bs->SetMem(bytes + 16, 16, 0);
  bs->SetMem(bytes + 40, 16, 0);
  auto* record = reinterpret_cast<AcpiS3ContextRecord*>(bytes);
  UINT32 address = static_cast<UINT32>(page);
  status = target::ReplaceVariable(ACPI_GLOBAL_VARIABLE_NAME, &ACPI_GLOBAL_VARIABLE_GUID,
                                   EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 4, &address);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "variable")) return;

  // Table 0 holds exactly the two entries above: what earlier checks left is closed first.
  if (!context.ExpectStatus(context.StartDriver("S3ScriptRecorder"), EFI_SUCCESS, "recorder")) return;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  bs->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&script));
  EFI_PHYSICAL_ADDRESS leftover = 0;
  // A successful close hands over a pool buffer that the caller has to free. An error just means
  // there was no table to close, so the status is not reported.
  if (!EFI_ERROR(script->CloseTable(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &leftover))) {
    bs->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(leftover)));
  }
  // These reappear little-endian as the last four bytes of each write entry in kScript: 0xFD as FD
  // 00 00 00, and 0x81000002 as 02 00 00 81.
  static constexpr UINT32 kValues[] = {0xFD, 0x81000002};
  // Write takes variable arguments, which are not converted to the type the callee reads. The
  // explicit UINT64 and UINTN give each argument its full width; a plain 1 would be passed as a
  // 32-bit int.
  script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xE00D8114}, UINTN{1},
                &kValues[0]);
  script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xE00D8120}, UINTN{1},
                &kValues[1]);

  if (!context.ExpectStatus(context.StartDriver("AcpiS3Context"), EFI_SUCCESS, "start")) return;
  EFI_ACPI_S3_SAVE_PROTOCOL* s3 = nullptr;
  status = bs->LocateProtocol(&EFI_ACPI_S3_SAVE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&s3));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;
  UINTN size = 0;
  status = s3->GetLegacyMemorySize(s3, &size);
  context.Expect(status == EFI_SUCCESS && size == 256, "legacy-memory-size", "%r, %u", status, static_cast<UINT32>(size));

  // Found by this check's own walk of the published tables, so the driver's FacsBase is compared
  // with an independent result.
  UINT32 expectedFacs = PublishedFacs(context.SystemTable());
  status = s3->S3Save(s3, nullptr);
  // Without a legacy BIOS, EFI_NOT_FOUND is the expected status, yet the record must already be
  // filled in, so the checks below run in both cases.
  if (!context.ExpectStatus(status, lateLegacyBios ? EFI_NOT_FOUND : EFI_SUCCESS, "s3save")) return;

  UINT64 pages = 0;
  UINT32 nvsType = target::MemoryTypeAt(bs, record->NvsAreaBase, &pages);
  // 0x8000 bytes are 8 pages of 4 KB. The page count belongs to the whole descriptor, which may
  // also cover neighbouring memory of the same type, hence "at least 8".
  context.Expect(record->NvsAreaSize == 0x8000 && record->NvsAreaBase != 0 && record->NvsAreaBase < 0x100000000ull &&
                     nvsType == EfiACPIMemoryNVS && pages >= 8,
                 "work-area", "base %llx size %x type %u", record->NvsAreaBase, record->NvsAreaSize, nvsType);
  const auto* image = reinterpret_cast<const UINT8*>(static_cast<UINTN>(record->ScriptTableBase));
  bool same = record->ScriptTableBase != 0;
  // A null ScriptTableBase makes `same` false before the loop starts, so image is not read through
  // a null address. The first differing byte ends the loop.
  for (UINTN i = 0; same && i < sizeof kScript; ++i) same = Reserved(i) || image[i] == kScript[i];
  context.Expect(same && target::MemoryTypeAt(bs, record->ScriptTableBase, nullptr) == EfiACPIMemoryNVS, "script-copy",
                 "at %llx", record->ScriptTableBase);
  // The nonzero test keeps a missing FACS from passing as 0 equal to 0.
  context.Expect(expectedFacs != 0 && record->FacsBase == expectedFacs, "facs", "FacsBase %llx, published %x",
                 record->FacsBase, expectedFacs);
  context.Expect(record->TotalMemoryLength == target::HobMemoryTotal(), "memory-total", "%llx, the HOB list says %llx",
                 record->TotalMemoryLength, target::HobMemoryTotal());
  context.Expect(FillIntact(bytes), "unwritten-bytes", "a byte outside the record's fields was written");

  if (lateLegacyBios) {
    context.Expect(record->LowMemoryBase == 0, "no-low-memory-yet", "LowMemoryBase %llx", record->LowMemoryBase);
    EFI_HANDLE handle = nullptr;
    // The record is examined right after this returns, so the driver must have reacted to the new
    // protocol by then.
    status = target::InstallAtRaisedTpl(&handle, &EFI_LEGACY_BIOS_PROTOCOL_GUID, BuildLegacyBios());
    if (context.ExpectStatus(status, EFI_SUCCESS, "legacy-bios-arrives")) {
      context.Expect(record->LowMemoryBase == kBlock, "low-memory-base", "LowMemoryBase %llx", record->LowMemoryBase);
      // CX must match the 256 bytes reported by GetLegacyMemorySize, and the region must have been
      // unlocked while the call ran.
      context.Expect(gFarCalls == 1 && gFarCallSegment == kCallSegment && gFarCallOffset == kCallOffset &&
                         gFarCallIn.X.AX == 6 && gFarCallIn.X.BX == 0 && gFarCallIn.X.CX == 256 &&
                         gFarCallIn.X.DX == 1 && gFarCallIn.X.DS == 0 && gFarCallRegionOpen,
                     "far-call", "%u calls to %x:%x AX=%x CX=%u", static_cast<UINT32>(gFarCalls), gFarCallSegment,
                     gFarCallOffset, gFarCallIn.X.AX, gFarCallIn.X.CX);
      // One unlock followed by one lock, both covering 0xE0000 up to 0x100000, the range that
      // contains kBlock. Leaving out the closing lock or swapping the two fails here.
      context.Expect(gRegionCallCount == 2 && gRegionCalls[0].unlock && !gRegionCalls[1].unlock &&
                         gRegionCalls[0].start == 0xE0000 && gRegionCalls[0].length == 0x20000 &&
                         gRegionCalls[1].start == 0xE0000 && gRegionCalls[1].length == 0x20000 &&
                         !gRegionCalls[0].granularity && !gRegionCalls[1].granularity,
                     "legacy-region", "%u region calls", static_cast<UINT32>(gRegionCallCount));
      // Removes the protocol so that later users cannot find these test functions. The interface
      // pointer must be the same one BuildLegacyBios returned.
      bs->UninstallProtocolInterface(handle, &EFI_LEGACY_BIOS_PROTOCOL_GUID, gLegacyRecord + LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET);
    }
  }

  // Later calls only close and discard table 0.
  UINT8 before[kRecordSize];
  MemoryCopy(before, bytes, kRecordSize);
  // Opens table 0 again with one entry, so the second S3Save has something to close. The third
  // call follows with nothing recorded and must therefore report EFI_NOT_FOUND.
  script->Write(script, 0, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{10});
  context.ExpectStatus(s3->S3Save(s3, nullptr), EFI_SUCCESS, "second-call");
  context.Expect(MemoryCompare(before, bytes, kRecordSize) == 0, "second-call-record", "the record changed");
  context.ExpectStatus(s3->S3Save(s3, nullptr), EFI_NOT_FOUND, "nothing-recorded");
}

// The check needs an FADT with a FACS to be published already, and the AcpiTableManager check,
// registered with kOrderConsumer, leaves one behind.
constinit const target::TargetCheck kAcpiS3ContextCheck = {
    .Driver = "AcpiS3Context",
    .Order = target::kOrderLate,
    .Run = RunAcpiS3ContextCheck,
};
FW_TARGET_CHECK(kAcpiS3ContextCheck);

}  // namespace
