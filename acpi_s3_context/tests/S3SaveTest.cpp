// S3Save and GetLegacyMemorySize: the record written, the closed script in ACPI NVS memory, the
// FACS through the published RSDP, the work area, the memory total, the block below 1 MB, the
// second call, and every failure with what it leaves in the record.
#include <functional>

#include "S3TestSupport.h"

namespace fwp::testing {
namespace {

// Runs S3Save against simulated firmware services and compares the context record, the memory
// snapshot and the legacy BIOS calls with what each situation should leave. Tests start the
// recorder, record writes into table 0, publish ACPI tables and start the S3 driver, then call
// Save; faults are armed after that setup so that they hit the call under test. Parameterized
// suites cover the memory total, the FACS search, failures and retries. Record bytes and snapshots
// taken before a call are the baseline for showing that a failed call changed nothing.
TEST_F(S3Test, GetLegacyMemorySizeReports256Bytes) {
  StartS3();
  UINTN size = 0;
  EXPECT_EQ(s3->GetLegacyMemorySize(s3, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(s3->GetLegacyMemorySize(s3, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(S3Test, TheEntryPointNeedsTheVariableAndReportsItsFailures) {
  struct Case {
    const char* name;
    std::function<void(S3Test&)> setUp;
    EFI_STATUS expected;
  };
  // The entry point reads the variable into a 4-byte buffer, so 8 bytes of data give
  // EFI_BUFFER_TOO_SMALL. The last two cases fail after the variable was read: the first pool
  // allocation is the instance, and a failed protocol installation must free that instance again.
  std::vector<Case> cases = {
      {"variable missing",
       [](S3Test& t) { t.platform().Variables().Set(ACPI_GLOBAL_VARIABLE_NAME, &ACPI_GLOBAL_VARIABLE_GUID, 0, 0, nullptr); },
       EFI_NOT_FOUND},
      {"variable longer than an address", [](S3Test& t) { t.record->SetVariableData(Bytes(8, 0)); }, EFI_BUFFER_TOO_SMALL},
      {"variable unreadable", [](S3Test& t) { t.platform().Faults().FailService("GetVariable", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR},
      {"instance", [](S3Test& t) { t.platform().Faults().FailPoolAllocation(1); }, EFI_OUT_OF_RESOURCES},
      {"protocol", [](S3Test& t) { t.platform().Faults().FailService("InstallProtocolInterface", EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew in each round, because earlier cases delete the variable or change its data.
    record->Install();
    ImageRecord* image = images().Load("AcpiS3Context");
    ASSERT_NE(image, nullptr);
    // Taken after the image is loaded and before the fault is set up, so the comparison covers
    // what Start itself leaves behind.
    auto before = Snapshot();
    c.setUp(*this);
    EXPECT_EQ(images().Start(*image), c.expected);
    platform().Faults().Clear();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Locate<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID), nullptr);
  }
}

TEST_F(S3Test, S3SaveWritesTheWholeContextRecord) {
  StartAll();
  // Baselines for the net effect of the save: ACPI NVS pages must grow by the work area and the
  // script copy, while pool blocks must shrink by what the recorder held.
  size_t poolBefore = platform().Memory().OutstandingPoolCount();
  size_t nvsPagesBefore = platform().Memory().OutstandingPages(EfiACPIMemoryNVS);
  machine().ClearTrace();

  ASSERT_EQ(Save(), EFI_SUCCESS);
  AcpiS3ContextRecord& r = Context();

  // The work area: 32 KB of ACPI NVS memory below 4 GB.
  const Allocation* nvs = platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(r.NvsAreaBase)));
  ASSERT_NE(nvs, nullptr);
  EXPECT_EQ(nvs->address, r.NvsAreaBase);
  EXPECT_TRUE(nvs->pages);
  EXPECT_EQ(nvs->size, 0x8000u);
  EXPECT_EQ(nvs->type, EfiACPIMemoryNVS);
  EXPECT_EQ(r.NvsAreaSize, 0x8000u);

  // The closed script, copied into ACPI NVS pages, holds the three writes.
  ASSERT_NE(r.ScriptTableBase, 0u);
  // The record is given the script address through a 32-bit cast, so AllocateNvsPages caps the
  // allocation at 0xFFFFFFFF; a higher address would be cut off.
  EXPECT_LT(r.ScriptTableBase, 0x100000000ull);
  const Allocation* copy = platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(r.ScriptTableBase)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, EfiACPIMemoryNVS);
  // The table is 16 + 3 * 23 = 85 bytes long, and rounding up gives (85 + 4095) / 4096 = 1 page.
  EXPECT_EQ(copy->size, 4096u);
  ScriptImage image = DecodeScriptImage(reinterpret_cast<const uint8_t*>(copy->address), copy->size);
  EXPECT_TRUE(image.error.empty()) << image.error;
  EXPECT_TRUE(image.terminated);
  EXPECT_EQ(image.tableLength, 16u + 3 * 23);
  ASSERT_EQ(image.entries.size(), 3u);
  EXPECT_EQ(image.entries[2].values, std::vector<uint64_t>{2});
  // One page for the script copy and 0x8000 / 4096 = 8 pages for the work area.
  EXPECT_EQ(platform().Memory().OutstandingPages(EfiACPIMemoryNVS), nvsPagesBefore + 1 + 8);
  // The recorder's table (1 record, 3 entries, 3 nodes) is gone and the pool image was freed.
  EXPECT_EQ(platform().Memory().OutstandingPoolCount(), poolBefore - (1 + 2 * 3));

  EXPECT_EQ(r.FacsBase, RegisteredFacs());
  EXPECT_NE(r.FacsBase, 0u);
  EXPECT_EQ(r.TotalMemoryLength, 0x20000000u) << "1 MB plus the 511 MB above it";

  // The block below 1 MB, from Legacy16GetTableAddress with the region open around the call.
  ASSERT_EQ(legacyBios->FarCalls().size(), 1u);
  const FarCallRecord& call = legacyBios->FarCalls()[0];
  EXPECT_EQ(call.segment, LegacyBiosStandIn::kCallSegment);
  EXPECT_EQ(call.offset, LegacyBiosStandIn::kCallOffset);
  // Starts from all zeros because the whole register set is compared: a register that
  // AllocateLegacyBlock left unset would show up as a difference. CX carries the block size in
  // bytes and DX bit 0 asks for byte alignment.
  EFI_IA32_REGISTER_SET expected{};
  expected.X.AX = 0x0006;
  expected.X.BX = 0;
  expected.X.CX = 256;
  expected.X.DX = 1;
  EXPECT_EQ(std::memcmp(&call.in, &expected, sizeof expected), 0) << "every other register zero";
  EXPECT_FALSE(call.stackGiven);
  EXPECT_TRUE(call.regionOpen);
  // The order matters: the region is opened before the far call and locked after it. Both calls
  // must cover the same range, 0xE0000 + 0x20000 = 0x100000, or part of it would stay open.
  EXPECT_EQ(region->Calls(), (std::vector<LegacyRegionCall>{{"UnLock", 0xE0000, 0x20000, false},
                                                            {"Lock", 0xE0000, 0x20000, false}}));
  EXPECT_FALSE(region->Unlocked(0xE0000, 0x20000));
  // The far call answers with a real-mode address in DS:BX, so the linear address is the segment
  // times 16 plus the offset.
  EXPECT_EQ(r.LowMemoryBase, call.out.X.DS * 16u + call.out.X.BX);
  ASSERT_EQ(legacyBios->Blocks().size(), 1u);
  EXPECT_EQ(r.LowMemoryBase, legacyBios->Blocks()[0].address);
  EXPECT_GE(r.LowMemoryBase, 0xE0000u);
  // The block has to end by 1 MB too, not just start below it.
  EXPECT_LE(r.LowMemoryBase + 256, 0x100000u);

  EXPECT_TRUE(record->UnwrittenBytesIntact()) << "bytes 12-15, 32-39 and past 55 are not written";
}

TEST_F(S3Test, AScriptLongerThanAPageIsCopiedIntoTwoPages) {
  legacyBios->Install();
  StartRecorder();
  RecordWrites(200);  // 16 + 200 * 23 = 4616 bytes
  StartAcpi();
  StartS3();
  ASSERT_EQ(Save(), EFI_SUCCESS);
  const Allocation* copy =
      platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(Context().ScriptTableBase)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->address, Context().ScriptTableBase);
  // Rounding up gives (4616 + 4095) / 4096 = 2 pages; rounding down would leave the last 520 bytes
  // of the script without room.
  EXPECT_EQ(copy->size, 2 * 4096u);
  EXPECT_EQ(copy->type, EfiACPIMemoryNVS);
  ScriptImage image = DecodeScriptImage(reinterpret_cast<const uint8_t*>(copy->address), copy->size);
  EXPECT_EQ(image.tableLength, 4616u);
  EXPECT_EQ(image.entries.size(), 200u);
  EXPECT_TRUE(image.terminated);
}

TEST_F(S3Test, TheFacsIsFoundThroughTheAcpi10RsdpAlone) {
  legacyBios->Install();
  StartRecorder();
  RecordWrites(1);
  StartAcpi(EFI_ACPI_TABLE_VERSION_1_0B);
  // Makes sure that the 1.0 entry is the sole RSDP on offer. FirstRsdp accepts either GUID, so the
  // search must succeed without the 2.0 one.
  ASSERT_EQ(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
  StartS3();
  ASSERT_EQ(Save(), EFI_SUCCESS);
  EXPECT_EQ(Context().FacsBase, RegisteredFacs());
}

// A FADT registered for both sets, a FACS for the 2.0 set, the 2.0 FADT replaced: the old
// buffer stays the 1.0 FADT, naming the FACS. Once the FACS is removed, its pages are freed;
// S3Save finds the FACS through the 1.0 RSDT and must find none there rather than read them.
TEST_F(S3Test, AFacsFreedBehindTheAcpi10FadtIsNotFound) {
  legacyBios->Install();
  StartRecorder();
  RecordWrites(1);
  // The table manager is started directly instead of through StartAcpi, because this test needs
  // its own tables, registered in a particular order.
  ASSERT_EQ(images().Run("AcpiTableManager").status, EFI_SUCCESS);
  acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  ASSERT_NE(acpi, nullptr);
  auto set = [&](Bytes* table, EFI_ACPI_TABLE_VERSION versions, UINTN* handle) {
    return acpi->SetAcpiTable(acpi, table == nullptr ? nullptr : table->data(), TRUE, versions, handle);
  };
  Bytes fadt = BuildFadt(true);
  Bytes facs = BuildFacs();
  Bytes newFadt = BuildFadt(true);
  UINTN fadtHandle = 0, facs20 = 0;
  ASSERT_EQ(set(&fadt, EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0, &fadtHandle), EFI_SUCCESS);
  ASSERT_EQ(set(&facs, EFI_ACPI_TABLE_VERSION_2_0, &facs20), EFI_SUCCESS);
  // Passing the existing handle replaces the FADT, and naming just the 2.0 version leaves the
  // earlier buffer in place as the 1.0 FADT.
  ASSERT_EQ(set(&newFadt, EFI_ACPI_TABLE_VERSION_2_0, &fadtHandle), EFI_SUCCESS);
  ASSERT_EQ(acpi->PublishTables(acpi, kAcpiAllVersions), EFI_SUCCESS);
  // FIRMWARE_CTRL of the FADT in entry 0 of the 1.0 RSDT, read as the S3 context reads it.
  auto facsOf10 = [&]() -> UINT32 {
    auto* rsdp = static_cast<EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID));
    auto* rsdt = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(rsdp->RsdtAddress));
    UINT32 fadtAddress;
    // The entries follow the 36-byte table header, so offset 36 is entry 0.
    std::memcpy(&fadtAddress, rsdt + 36, 4);
    return reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(static_cast<uintptr_t>(fadtAddress))->FirmwareCtrl;
  };
  // Read while the FACS still exists. The address is needed afterwards to show that its pages are
  // gone, and a zero here would make the later check for zero meaningless.
  UINT32 named = facsOf10();
  ASSERT_NE(named, 0u);
  ASSERT_EQ(set(nullptr, EFI_ACPI_TABLE_VERSION_2_0, &facs20), EFI_SUCCESS);
  ASSERT_EQ(platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(named))), nullptr)
      << "the FACS's pages are freed";
  // FindFacs reads the signature at any non-zero FirmwareCtrl, so an address left behind here
  // would make S3Save read freed pages. With zero it stops before the read.
  EXPECT_EQ(facsOf10(), 0u) << "the 1.0 FADT still names the freed FACS";

  StartS3();
  Bytes before = RecordBytes();
  EXPECT_EQ(Save(), EFI_NOT_FOUND);
  EXPECT_EQ(RecordBytes(), before);
}

// ---- the memory total from the resource descriptors ----

struct MemoryCase {
  const char* name;
  std::function<void(HobList&)> hobs;
  // The expected TotalMemoryLength, including the 1 MB that TotalMemoryLength starts its sum with.
  UINT64 total;
};

class MemoryTotalTest : public S3Test, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTotalTest, CountsSystemMemoryFromOneMegabyteUp) {
  // The default descriptors are dropped so that the case's own list decides the total. Publish
  // must come before Save, since S3Save finds the HOB list through the configuration table.
  hobs().Clear();
  GetParam().hobs(hobs());
  hobs().Publish();
  StartAll();
  ASSERT_EQ(Save(), EFI_SUCCESS);
  EXPECT_EQ(Context().TotalMemoryLength, GetParam().total);
}

// TotalMemoryLength does not look at the attributes, so one value serves all the descriptors here.
constexpr UINT32 kAttrs = 0x07;
// Added to a start of 0x100000 this ends at 0x40000000, so the first case totals exactly 1 GB.
constexpr UINT64 kL = 0x3FF00000;

// Builds a descriptor whose length field can be smaller than a descriptor needs. The buffer never
// goes below the 8 bytes of the header copied into it, so a length of 4 gives 8 bytes that claim
// to be 4.
Bytes ShortResource(UINT16 length) {
  Bytes r(std::max<UINT16>(length, 8), 0);
  EFI_HOB_GENERIC_HEADER h{EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, length, 0};
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}

// A descriptor counts when its type is system memory and its start is at or above 1 MB; the end
// plays no part. A range from 0xF0000 with length 0x200000 therefore adds nothing, although most
// of it lies above 1 MB, and the total stays at 0x100000.
INSTANTIATE_TEST_SUITE_P(
    Hobs, MemoryTotalTest,
    ::testing::Values(
        MemoryCase{"BelowAtAndReserved",
                   [](HobList& h) {
                     // Starts below 1 MB, so its length is not added: the fixed 1 MB in the sum
                     // already stands for this range.
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0, 0xA0000);
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x100000, kL);
                     h.AddResource(EFI_RESOURCE_MEMORY_RESERVED, kAttrs, 0x40000000, 0x100000);
                   },
                   0x100000 + kL},
        MemoryCase{"NoDescriptors", [](HobList&) {}, 0x100000},
        MemoryCase{"StraddlingOneMegabyteIsNotCounted",
                   [](HobList& h) { h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0xF0000, 0x200000); }, 0x100000},
        MemoryCase{"AboveFourGigabytesIn64Bits",
                   [](HobList& h) {
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x100000, 0x7FF00000);
                     // Lies above 4 GB and is longer than 32 bits can hold. The sum is 0x100000 +
                     // 0x7FF00000 + 0x180000000 = 0x200000000, or 8 GB, which a 32-bit total would
                     // cut to 0.
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x100000000ull, 0x180000000ull);
                     h.AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, kAttrs, 0xE0000000, 0x10000000);
                   },
                   0x100000 + 0x7FF00000ull + 0x180000000ull},
        MemoryCase{"OtherRecordsBetween",
                   [](HobList& h) {
                     // The GUID records have different payload sizes, so the walk reaches the
                     // later descriptors only by stepping with each record's own HobLength.
                     h.AddGuid(ACPI_GLOBAL_VARIABLE_GUID, {1, 2, 3});
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x200000, 0x1000);
                     h.AddGuid(ACPI_GLOBAL_VARIABLE_GUID, {4});
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x300000, 0x2000);
                   },
                   0x100000 + 0x3000},
        // A descriptor too short for its fields is not read; a record shorter than its own
        // header ends the walk like the end marker.
        MemoryCase{"ShortDescriptorSkipped",
                   [](HobList& h) {
                     // At 16 bytes the record has a valid header but not the descriptor's fields.
                     // It is stepped over by its length, and the next descriptor still counts:
                     // 0x100000 + 0x1000 = 0x101000.
                     h.AddRaw(ShortResource(16));
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x100000, 0x1000);
                   },
                   0x101000},
        // The descriptor claims 8 bytes more than it has: it would run past the end record, so
        // the walk ends there without reading it or anything beyond the list.
        MemoryCase{"RecordRunningPastTheListsEndEndsTheWalk",
                   [](HobList& h) {
                     Bytes r(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 0);
                     EFI_HOB_RESOURCE_DESCRIPTOR d{};
                     d.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof d + 8, 0};
                     d.ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
                     d.PhysicalStart = 0x100000;
                     d.ResourceLength = 0x1000;
                     std::memcpy(r.data(), &d, sizeof d);
                     // This one comes first and is counted: 0x100000 + 0x2000 = 0x102000. Had the
                     // overlong descriptor been read as well, its 0x1000 would have made the total
                     // 0x103000.
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x200000, 0x2000);
                     h.AddRaw(r);
                   },
                   0x102000},
        MemoryCase{"RecordShorterThanItsHeaderEndsTheWalk",
                   [](HobList& h) {
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x100000, 0x1000);
                     h.AddRaw(ShortResource(4));
                     // Not reached, because the walk has ended at the 4-byte record. Counting it
                     // would give 0x102000 instead of 0x101000.
                     h.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kAttrs, 0x200000, 0x1000);
                   },
                   0x101000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the FACS search over hand-made root tables ----

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

struct FacsCase {
  const char* name;
  // Builds the tables and installs the RSDP; returns the FACS address that must be found (0:
  // none).
  std::function<UINT32(S3Test&)> tables;
};

class FacsSearchTest : public S3Test, public ::testing::WithParamInterface<FacsCase> {};

// The tables stay writable after the RSDP is installed, so a case can build a sound chain and then
// damage a single field of it. The fixture's Keep holds the buffers, so the pointers outlive the
// function that built them.
struct HandMade {
  UINT32 facs;
  EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE* fadt;
  EFI_ACPI_DESCRIPTION_HEADER* rsdt;
  EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER* rsdp;
};

// RSDP -> RSDT(entries) where `fadtAt` names the FADT's position; FADT -> FACS.
HandMade Tables(S3Test& t, std::vector<UINT32> entries, int fadtAt, const EFI_GUID& guid = EFI_ACPI_TABLE_GUID) {
  HandMade m{};
  // Address cuts pointers to 32 bits, as the fields of these tables do, so buffers from Keep have
  // to lie below 4 GB for the chain to be followed.
  m.facs = Address(t.Keep(BuildFacs()));
  auto* fadt = t.Keep(BuildFadt(false));
  m.fadt = reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(fadt);
  m.fadt->FirmwareCtrl = m.facs;
  // With a negative position the FADT is built but never listed, which leaves the entries exactly
  // as the caller gave them.
  if (fadtAt >= 0) entries[fadtAt] = Address(fadt);
  // The header takes 36 bytes and each entry 4, so two entries make a table of 44 bytes. FindFacs
  // relies on this Length to know where the entries end.
  Bytes rsdt = BuildTable(EFI_ACPI_RSDT_SIGNATURE, 36 + 4 * static_cast<UINT32>(entries.size()));
  std::memcpy(rsdt.data() + 36, entries.data(), 4 * entries.size());
  m.rsdt = reinterpret_cast<EFI_ACPI_DESCRIPTION_HEADER*>(t.Keep(rsdt));
  EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER rsdp{};
  rsdp.Signature = EFI_ACPI_RSDP_SIGNATURE;
  rsdp.RsdtAddress = Address(m.rsdt);
  Bytes r(sizeof rsdp);
  std::memcpy(r.data(), &rsdp, sizeof rsdp);
  m.rsdp = reinterpret_cast<EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(t.Keep(r));
  t.platform().InstallConfigurationTable(&guid, m.rsdp);
  return m;
}

TEST_P(FacsSearchTest, FindsTheFacsOrLeavesTheRecordAlone) {
  legacyBios->Install();
  StartRecorder();
  RecordWrites(1);
  // The case builds its tables before the record is captured and returns the address to expect,
  // with 0 meaning that the search must fail and the record must stay as it was.
  UINT32 expected = GetParam().tables(*this);
  StartS3();
  Bytes before = RecordBytes();
  EFI_STATUS status = Save();
  if (expected != 0) {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(Context().FacsBase, expected);
  } else {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(RecordBytes(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FacsSearchTest,
    ::testing::Values(
        FacsCase{"FadtFirst", [](S3Test& t) { return Tables(t, {0, 0}, 0).facs; }},
        FacsCase{"FadtAfterAnotherTable",
                 [](S3Test& t) {
                   UINT32 other = Address(t.Keep(BuildMadt()));
                   // The MADT in entry 0 has another signature, so the search has to go on to
                   // entry 1 instead of taking the first table listed.
                   return Tables(t, {other, 0}, 1).facs;
                 }},
        FacsCase{"ThroughTheAcpi20Guid", [](S3Test& t) { return Tables(t, {0}, 0, EFI_ACPI_20_TABLE_GUID).facs; }},
        // Entry 0 of a root table is 0 until its FADT is published: skipped, not read.
        FacsCase{"NullEntryBeforeTheFadt", [](S3Test& t) { return Tables(t, {0, 0}, 1).facs; }},
        FacsCase{"NoRsdp", [](S3Test&) { return UINT32{0}; }},
        FacsCase{"RsdtAddressZero",
                 [](S3Test& t) {
                   // A zero address is refused before it is turned into a table pointer.
                   Tables(t, {0}, 0).rsdp->RsdtAddress = 0;
                   return UINT32{0};
                 }},
        FacsCase{"NotAnRsdt",
                 [](S3Test& t) {
                   // An XSDT holds 8-byte entries, so reading it in 4-byte steps would give halves
                   // of addresses. The signature check refuses it before any entry is read.
                   Tables(t, {0}, 0).rsdt->Signature = EFI_ACPI_XSDT_SIGNATURE;
                   return UINT32{0};
                 }},
        FacsCase{"RsdtWithoutEntries",
                 [](S3Test& t) {
                   // A Length of 36 is just the header. The FADT address is still in the buffer
                   // behind it, but it no longer belongs to the table.
                   Tables(t, {0}, 0).rsdt->Length = 36;
                   return UINT32{0};
                 }},
        FacsCase{"NoFadtListed",
                 [](S3Test& t) {
                   UINT32 other = Address(t.Keep(BuildHpet()));
                   Tables(t, {other}, -1);
                   return UINT32{0};
                 }},
        FacsCase{"FirmwareCtrlZero",
                 [](S3Test& t) {
                   Tables(t, {0}, 0).fadt->FirmwareCtrl = 0;
                   return UINT32{0};
                 }},
        FacsCase{"FirmwareCtrlNotAFacs",
                 [](S3Test& t) {
                   HandMade m = Tables(t, {0}, 0);
                   // The RSDT is readable memory with a different signature, so this case reaches
                   // the signature check itself and not the check for zero.
                   m.fadt->FirmwareCtrl = Address(m.rsdt);
                   return UINT32{0};
                 }},
        // A FADT too short to hold FIRMWARE_CTRL is not read past its end.
        FacsCase{"FadtShorterThanFirmwareCtrl",
                 [](S3Test& t) {
                   // FirmwareCtrl occupies bytes 36 to 39, so a FADT needs a Length of at least
                   // 40; 39 is the largest value that must be refused.
                   Tables(t, {0}, 0).fadt->Header.Length = 39;
                   return UINT32{0};
                 }},
        FacsCase{"EntriesBeyondTheLengthAreNotRead",
                 [](S3Test& t) {
                   HandMade m = Tables(t, {0, 0}, 1);
                   // The loop reads entry 0 at offset 36 because 36 + 4 <= 40, then stops at
                   // offset 40 because 44 > 40. The FADT sits in entry 1 and must stay unseen.
                   m.rsdt->Length = 40;  // only the null entry 0 is inside
                   return UINT32{0};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the second call ----

TEST_F(S3Test, ASecondCallDiscardsWhatWasRecordedSinceAndChangesNothing) {
  StartAll();
  ASSERT_EQ(Save(), EFI_SUCCESS);
  Bytes first = RecordBytes();
  // Gives table 0 new content after the save, so that the second call has something to close and
  // discard.
  RecordWrites(4, 100);
  auto memory = Snapshot();
  // FacsBase is now non-zero, which sends S3Save down its short path: close table 0, free the
  // image and return without touching the record.
  EXPECT_EQ(Save(), EFI_SUCCESS);
  EXPECT_EQ(RecordBytes(), first);
  auto after = Snapshot();
  EXPECT_EQ(after.pages, memory.pages) << "no second script copy or work area";
  // Four entries take two pool blocks each and the table one, so 9 blocks go away. A closed image
  // that was not freed would make it 8.
  EXPECT_EQ(after.poolBlocks, memory.poolBlocks - (1 + 2 * 4)) << "the closed image is freed";
  EXPECT_EQ(legacyBios->FarCalls().size(), 1u);

  // With nothing recorded since, there is no table 0 to close.
  EXPECT_EQ(Save(), EFI_NOT_FOUND);
  EXPECT_EQ(RecordBytes(), first);
}

// ---- the failure table ----

enum class Left { Untouched, AllButLowMemory };

struct FailureCase {
  const char* name;
  std::function<void(S3Test&)> before;  // after StartAll, before S3Save
  // Passed to S3Save as the caller's block. Zero becomes a null pointer, which makes S3Save ask
  // the legacy BIOS for a block instead.
  UINTN legacyAddress;
  EFI_STATUS expected;
  Left left;
  // These three flags say which parts exist before the call. They come last and default to true,
  // so a case spells them out only up to the one it switches off.
  bool legacyBiosInstalled = true;
  bool recorder = true;
  bool acpi = true;
};

class S3FailureTest : public S3Test, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(S3FailureTest, ReturnsTheStatusAndLeavesTheRecordAsTabled) {
  const FailureCase& c = GetParam();
  if (c.legacyBiosInstalled) legacyBios->Install();
  if (c.recorder) {
    StartRecorder();
    RecordWrites(2);
  }
  if (c.acpi) StartAcpi();
  StartS3();
  Bytes before = RecordBytes();
  // Runs after the drivers have started, so an armed fault hits S3Save and numbered allocation
  // faults count from its first allocation.
  if (c.before) c.before(*this);
  EXPECT_EQ(Save(c.legacyAddress), c.expected);
  platform().Faults().Clear();
  if (c.left == Left::Untouched) {
    EXPECT_EQ(RecordBytes(), before);
    return;
  }
  // S3Save writes the other fields before it asks for the low block, so a failure there leaves a
  // record with a zero LowMemoryBase. As FacsBase is set by then, another S3Save would not fill it
  // in.
  AcpiS3ContextRecord& r = Context();
  EXPECT_NE(r.NvsAreaBase, 0u);
  EXPECT_EQ(r.NvsAreaSize, 0x8000u);
  EXPECT_NE(r.ScriptTableBase, 0u);
  EXPECT_EQ(r.FacsBase, RegisteredFacs());
  EXPECT_EQ(r.TotalMemoryLength, 0x20000000u);
  EXPECT_EQ(r.LowMemoryBase, 0u);
  EXPECT_TRUE(record->UnwrittenBytesIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, S3FailureTest,
    ::testing::Values(
        FailureCase{"VariableUnreadable",
                    [](S3Test& t) { t.platform().Faults().FailService("GetVariable", EFI_DEVICE_ERROR); }, 0,
                    EFI_DEVICE_ERROR, Left::Untouched},
        FailureCase{"VariableGone",
                    [](S3Test& t) {
                      t.platform().Variables().Set(ACPI_GLOBAL_VARIABLE_NAME, &ACPI_GLOBAL_VARIABLE_GUID, 0, 0, nullptr);
                    },
                    0, EFI_NOT_FOUND, Left::Untouched},
        FailureCase{"NoBootScriptProtocol", nullptr, 0, EFI_NOT_FOUND, Left::Untouched, true, false},
        FailureCase{"BootScriptLocateFails",
                    [](S3Test& t) { t.platform().Faults().FailService("LocateProtocol", EFI_DEVICE_ERROR); }, 0,
                    EFI_NOT_FOUND, Left::Untouched},
        FailureCase{"NothingRecorded",
                    [](S3Test& t) {
                      // Closes table 0 ahead of S3Save and frees the image as S3Save would, so
                      // that the recorder has no table left and the driver's own CloseTable call
                      // fails.
                      EFI_PHYSICAL_ADDRESS image = 0;
                      t.script->CloseTable(t.script, 0, &image);
                      t.bs()->FreePool(reinterpret_cast<VOID*>(static_cast<uintptr_t>(image)));
                    },
                    0, EFI_NOT_FOUND, Left::Untouched},
        FailureCase{"ImageCannotBeAllocated", [](S3Test& t) { t.platform().Faults().FailPoolAllocation(1); }, 0,
                    EFI_OUT_OF_RESOURCES, Left::Untouched},
        // The work area is taken before table 0 is closed, the script copy after.
        FailureCase{"ScriptPagesUnavailable", [](S3Test& t) { t.platform().Faults().FailPageAllocation(2); }, 0,
                    EFI_OUT_OF_RESOURCES, Left::Untouched},
        FailureCase{"WorkAreaUnavailable", [](S3Test& t) { t.platform().Faults().FailPageAllocation(1); }, 0,
                    EFI_OUT_OF_RESOURCES, Left::Untouched},
        FailureCase{"NoAcpiTables", nullptr, 0, EFI_NOT_FOUND, Left::Untouched, true, true, false},
        FailureCase{"NoHobList",
                    [](S3Test& t) { t.platform().InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr); }, 0,
                    EFI_NOT_FOUND, Left::Untouched},
        // A list the walk cannot bound: its head is not a hand-off table.
        FailureCase{"HobListWithoutHandoffTable",
                    [](S3Test& t) {
                      // Static because the configuration table holds a pointer to it, which is
                      // still followed after this lambda has returned.
                      static const EFI_HOB_GENERIC_HEADER kEndOnly = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
                      t.platform().InstallConfigurationTable(&EFI_HOB_LIST_GUID, const_cast<EFI_HOB_GENERIC_HEADER*>(&kEndOnly));
                    },
                    0, EFI_NOT_FOUND, Left::Untouched},
        FailureCase{"NoLegacyBiosYet", nullptr, 0, EFI_NOT_FOUND, Left::AllButLowMemory, false},
        FailureCase{"NoLegacyBiosAndNoEvent",
                    [](S3Test& t) { t.platform().Faults().FailService("CreateEvent", EFI_OUT_OF_RESOURCES); }, 0,
                    EFI_OUT_OF_RESOURCES, Left::AllButLowMemory, false},
        FailureCase{"NoLegacyBiosAndNoNotification",
                    [](S3Test& t) { t.platform().Faults().FailService("RegisterProtocolNotify", EFI_OUT_OF_RESOURCES); },
                    0, EFI_OUT_OF_RESOURCES, Left::AllButLowMemory, false},
        // A failed far call names no block: address 0 is not taken for one.
        FailureCase{"FarCallFails", [](S3Test& t) { S3Test::BreakCallEntry(*t.legacyBios); }, 0, EFI_DEVICE_ERROR,
                    Left::AllButLowMemory},
        // Refused before anything is written: once FacsBase is set no call would write a block.
        FailureCase{"CallersBlockAboveOneMegabyte", nullptr, 0x100001, EFI_INVALID_PARAMETER, Left::Untouched}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed call on a script of three entries recorded as 7, 8, 9: the next call saves, and
// the stored copy holds those three entries.
void ExpectTheNextSaveStoresTheThreeEntries(S3Test& t, const char* which) {
  // A fatal assertion here returns from this helper alone. A caller with more steps to run has to
  // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(t.Save(), EFI_SUCCESS);
  EXPECT_EQ(t.Context().FacsBase, t.RegisteredFacs());
  const Allocation* copy =
      t.platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(t.Context().ScriptTableBase)));
  ASSERT_NE(copy, nullptr);
  ScriptImage image = DecodeScriptImage(reinterpret_cast<const uint8_t*>(copy->address), copy->size);
  EXPECT_TRUE(image.error.empty()) << image.error;
  ASSERT_EQ(image.entries.size(), 3u) << which;
  EXPECT_EQ(image.entries[0].values, std::vector<uint64_t>{7});
  EXPECT_EQ(image.entries[2].values, std::vector<uint64_t>{9});
}

// Closing table 0 takes the entries out of the recorder; when their copy cannot be allocated
// the closed image is all that is left of them, and the next call stores it.
TEST_F(S3Test, AScriptCopyThatCannotBeAllocatedIsKeptForTheNextCall) {
  legacyBios->Install();
  StartRecorder();
  RecordWrites(3, 7);
  StartAcpi();
  StartS3();
  Bytes before = RecordBytes();
  auto memory = Snapshot();
  platform().Faults().FailPageAllocation(2);  // the work area is the first
  EXPECT_EQ(Save(), EFI_OUT_OF_RESOURCES);
  platform().Faults().Clear();
  EXPECT_EQ(RecordBytes(), before);
  auto after = Snapshot();
  EXPECT_EQ(after.pages, memory.pages) << "the work area taken for the call is given back";
  // Closing removes the table and its entries, 1 + 2 * 3 = 7 blocks, and adds one for the image.
  // The net loss of 6 shows that the image was not freed with the failure.
  EXPECT_EQ(after.poolBlocks, memory.poolBlocks - 2 * 3) << "the entries went into the closed image, which is kept";

  RecordWrites(1, 20);  // recorded after the failed call: stays in the recorder
  // With an image kept, S3Save skips CloseTable, so the copy holds 7, 8 and 9 while the entry with
  // value 20 remains in table 0.
  ASSERT_NO_FATAL_FAILURE(ExpectTheNextSaveStoresTheThreeEntries(*this, "the entries closed by the failed call"));
  auto saved = Snapshot();
  // The later entry is closed and discarded by the next call, as after any save.
  EXPECT_EQ(Save(), EFI_SUCCESS);
  EXPECT_EQ(Snapshot().poolBlocks, saved.poolBlocks - (1 + 2)) << "the new table 0 and its entry";
  // The previous call emptied the recorder, so CloseTable has nothing to close and S3Save passes
  // its status on.
  EXPECT_EQ(Save(), EFI_NOT_FOUND);
}

// A failure that does not need the closed script leaves table 0 recorded and takes no pages:
// once the cause is gone, a later call saves the whole script.
struct RetryCase {
  const char* name;
  std::function<void(S3Test&)> fail;  // after the recorder and the S3 driver started
  // Removes the cause before the second call. It may be empty, because the test clears injected
  // faults itself.
  std::function<void(S3Test&)> mend;
  EFI_STATUS status;
};

class S3RetryTest : public S3Test, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(S3RetryTest, AFailureBeforeTheScriptIsNeededKeepsItForTheNextCall) {
  const RetryCase& c = GetParam();
  legacyBios->Install();
  StartRecorder();
  RecordWrites(3, 7);
  StartS3();
  // Runs before both baselines are taken, so whatever the case sets up, such as the ACPI tables,
  // belongs to the starting state and is not blamed on S3Save.
  c.fail(*this);
  Bytes before = RecordBytes();
  auto memory = Snapshot();
  EXPECT_EQ(Save(), c.status);
  platform().Faults().Clear();
  EXPECT_EQ(RecordBytes(), before);
  // Holds because the FACS, the HOB list and the work area are settled before CloseTable. With the
  // close moved earlier, these failures would already have taken the entries out of the recorder.
  EXPECT_EQ(Snapshot(), memory) << "no script copy, no work area, table 0 still in the recorder";

  c.mend(*this);
  ExpectTheNextSaveStoresTheThreeEntries(*this, "the entries recorded before the failed call");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, S3RetryTest,
    ::testing::Values(
        RetryCase{"TablesNotPublishedYet", [](S3Test&) {}, [](S3Test& t) { t.StartAcpi(); }, EFI_NOT_FOUND},
        RetryCase{"FadtWithoutFacs",
                  [](S3Test& t) {
                    t.StartAcpi();
                    // A null table with an existing handle removes that table. The FADT stays
                    // published, but has no FACS for FindFacs to return.
                    ASSERT_EQ(t.acpi->SetAcpiTable(t.acpi, nullptr, TRUE, kAcpiAllVersions, &t.facsHandle), EFI_SUCCESS);
                  },
                  [](S3Test& t) {
                    Bytes facs = BuildFacs();
                    UINTN handle = 0;
                    // PublishTables is not called again, so the retry succeeds only if the
                    // published FADT is given the new FACS's address at this point.
                    ASSERT_EQ(t.acpi->SetAcpiTable(t.acpi, facs.data(), TRUE, kAcpiAllVersions, &handle), EFI_SUCCESS);
                  },
                  EFI_NOT_FOUND},
        RetryCase{"NoHobList",
                  [](S3Test& t) {
                    t.StartAcpi();
                    t.platform().InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr);
                  },
                  [](S3Test& t) { t.hobs().Publish(); }, EFI_NOT_FOUND},
        RetryCase{"WorkAreaUnavailable",
                  [](S3Test& t) {
                    t.StartAcpi();
                    // Armed after StartAcpi, so that the first page allocation counted is the work
                    // area and not one made for the ACPI tables.
                    t.platform().Faults().FailPageAllocation(1);
                  },
                  [](S3Test&) {}, EFI_OUT_OF_RESOURCES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(S3Test, ACallersBlockBelowOneMegabyteIsStoredAsGivenWithoutALegacyCall) {
  StartAll();
  // A block given by the caller is stored directly in place of the AllocateLegacyBlock call, so
  // neither the far call nor the region lock is involved.
  ASSERT_EQ(Save(0x9F000), EFI_SUCCESS);
  EXPECT_EQ(Context().LowMemoryBase, 0x9F000u);
  EXPECT_NE(Context().FacsBase, 0u);
  EXPECT_TRUE(legacyBios->FarCalls().empty());
  EXPECT_TRUE(region->Calls().empty());
}

TEST_F(S3Test, AFailedFarCallStillLocksTheRegion) {
  StartAll();
  BreakCallEntry(*legacyBios);
  EXPECT_EQ(Save(), EFI_DEVICE_ERROR);
  ASSERT_EQ(legacyBios->FarCalls().size(), 1u);
  EXPECT_TRUE(legacyBios->FarCalls()[0].failed);
  EXPECT_TRUE(legacyBios->Blocks().empty());
  // The Lock call must follow even though the far call failed. Returning early on the failure
  // would leave 0xE0000 to 0xFFFFF writable.
  EXPECT_EQ(region->Calls(), (std::vector<LegacyRegionCall>{{"UnLock", 0xE0000, 0x20000, false},
                                                            {"Lock", 0xE0000, 0x20000, false}}));
  EXPECT_EQ(Context().LowMemoryBase, 0u);
}

TEST_F(S3Test, ARefusedCallersBlockCanBeGivenAgain) {
  StartAll();
  Bytes before = RecordBytes();
  auto memory = Snapshot();
  // From one byte over the limit to just under 4 GB. Each refusal has to leave the state
  // untouched, since the same script and record are used again by the next round.
  for (UINTN above : {UINTN{0x100001}, UINTN{0x200000}, UINTN{0xFFFFF000}}) {
    SCOPED_TRACE(above);
    EXPECT_EQ(Save(above), EFI_INVALID_PARAMETER);
    EXPECT_EQ(RecordBytes(), before);
    // The address is checked before the work area is allocated and before table 0 is closed, so a
    // refused call takes no memory and loses no entries.
    EXPECT_EQ(Snapshot(), memory) << "table 0 is not closed";
  }
  ASSERT_EQ(Save(0x100000), EFI_SUCCESS) << "1 MB itself is not above 1 MB";
  EXPECT_EQ(Context().LowMemoryBase, 0x100000u);
  EXPECT_EQ(Context().FacsBase, RegisteredFacs());
  EXPECT_TRUE(legacyBios->FarCalls().empty());
}

TEST_F(S3Test, AFailedNotificationRegistrationLeavesNoEventBehind) {
  StartRecorder();
  RecordWrites(1);
  StartAcpi();
  StartS3();
  size_t events = platform().Events().OpenEventCount();
  // No legacy BIOS was installed, so AllocateLegacyBlock creates its event and then fails to
  // register it. That event has to be closed again: the wait is not marked as pending, so a later
  // call would create another one.
  platform().Faults().FailService("RegisterProtocolNotify", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Save(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform().Events().OpenEventCount(), events);
}

}  // namespace
}  // namespace fwp::testing
