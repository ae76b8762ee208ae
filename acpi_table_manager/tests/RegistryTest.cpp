// The registry: handles, versions, private page copies, enumeration, and the failures of
// SetAcpiTable and of the entry point.
#include <functional>

#include "AcpiTestSupport.h"

namespace fwp::testing {
namespace {

TEST_F(AcpiTest, HandlesCountFromOneAndAReplacementKeepsItsHandle) {
  UINTN first = Add(Ssdt(1), V1);
  UINTN second = Add(Ssdt(2), V1);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  UINTN handle = first;
  Bytes replacement = Ssdt(3);
  ASSERT_EQ(Set(&replacement, V1, &handle), EFI_SUCCESS);
  EXPECT_EQ(handle, 1u);
  // Two additions used handles 1 and 2, and the replacement took no new number, so the next one is
  // still 3.
  EXPECT_EQ(reg->NextHandle, 3u);
  ASSERT_TRUE(RecordOf(1).has_value());
  EXPECT_EQ(CopyOf(1)->Length, replacement.size());
  // Byte 40 lies in the body, just past the 36-byte header, where the builder's fill value serves
  // as a tag. Reading it tells which image a copy came from.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(CopyOf(1))[40], 3);
  // The replacement is registered after the second table and listed after it.
  EXPECT_EQ(ListedV1(), (std::vector<uint32_t>{Address(CopyOf(2)), Address(CopyOf(1))}));
  EXPECT_EQ(Add(Ssdt(4), V1), 3u);
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, GetAcpiTableHandsOutSeparateCopiesInRegistrationOrder) {
  Bytes a = Ssdt(0xA1);
  Bytes b = Ssdt(0xB2, 100);
  UINTN ha = Add(a, V1 | V2);
  // A table registered for no set appears in neither root table, yet enumeration by index must
  // still return it.
  UINTN hb = Add(b, VNone);

  VOID* table = nullptr;
  EFI_ACPI_TABLE_VERSION versions = 0;
  UINTN handle = 0;
  ASSERT_EQ(acpi->GetAcpiTable(acpi, 0, &table, &versions, &handle), EFI_SUCCESS);
  EXPECT_EQ(versions, V1 | V2);
  EXPECT_EQ(handle, ha);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table, CopyOf(ha));
  EXPECT_TRUE(SameBytes(a, table, a.size()));
  const Allocation* block = platform().Memory().Find(table);
  ASSERT_NE(block, nullptr);
  // The block must come from the pool, not from pages, because the caller releases it with
  // FreePool. Its size is the table's exact length, not rounded up to a page.
  EXPECT_FALSE(block->pages);
  EXPECT_EQ(block->size, a.size());
  // The caller's copy is the caller's: changing it leaves the registered table alone.
  static_cast<uint8_t*>(table)[40] = 0x00;
  EXPECT_EQ(reinterpret_cast<uint8_t*>(CopyOf(ha))[40], 0xA1);
  EXPECT_EQ(bs()->FreePool(table), EFI_SUCCESS);

  ASSERT_EQ(acpi->GetAcpiTable(acpi, 1, &table, &versions, &handle), EFI_SUCCESS);
  EXPECT_EQ(versions, VNone);
  EXPECT_EQ(handle, hb);
  EXPECT_TRUE(SameBytes(b, table, b.size()));
  bs()->FreePool(table);

  // Two tables are registered, so index 2 is the first one past the end. The very large index must
  // get the same answer.
  EXPECT_EQ(acpi->GetAcpiTable(acpi, 2, &table, &versions, &handle), EFI_NOT_FOUND);
  EXPECT_EQ(acpi->GetAcpiTable(acpi, 0xFFFFFFFF, &table, &versions, &handle), EFI_NOT_FOUND);
}

TEST_F(AcpiTest, GetAcpiTableReportsACopyThatCannotBeAllocated) {
  Add(Ssdt(1), V1);
  // The pointer starts out non-null so that finding it null afterwards proves the call wrote it on
  // the failure path.
  VOID* table = reinterpret_cast<VOID*>(1);
  EFI_ACPI_TABLE_VERSION versions = 0;
  UINTN handle = 0;
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(acpi->GetAcpiTable(acpi, 0, &table, &versions, &handle), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(table, nullptr);
}

struct CopyCase {
  const char* name;
  UINT32 signature;
  UINT32 length;
  // The page count is the length divided by 4096 and rounded up: 4096 bytes take 1 page, 4097 take
  // 2, and a FACS of 5000 takes 2.
  UINT32 pages;
  EFI_MEMORY_TYPE type;
};

class CopyPagesTest : public AcpiTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyPagesTest, EachTableIsCopiedIntoPagesOfItsOwnBelow4GB) {
  const CopyCase& c = GetParam();
  Bytes table = c.signature == EFI_ACPI_FACS_SIGNATURE ? BuildFacs() : BuildTable(c.signature, c.length, 1, 0x77);
  if (c.signature == EFI_ACPI_FACS_SIGNATURE) {
    // The FACS builder takes no length, so the image is resized here and its Length field at
    // offset 4 is patched to match. Without the patch the registry would be told the old size.
    table.resize(c.length, 0);
    std::memcpy(table.data() + 4, &c.length, 4);
  }
  UINTN handle = Add(table, V1 | V2);
  auto record = RecordOf(handle);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pageCount, c.pages);
  const Allocation* a = platform().Memory().Find(record->copy);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->pages);
  EXPECT_EQ(a->type, c.type);
  EXPECT_EQ(a->size, c.pages * 4096u);
  // The end address is exclusive, so a copy that ends exactly at 4 GB is still allowed.
  EXPECT_LE(a->address + a->size, 0x100000000ull);
  EXPECT_EQ(record->pageBase, a->address);
  // The copy is the caller's bytes, except for the checksum the registry set.
  Bytes copy(reinterpret_cast<uint8_t*>(record->copy), reinterpret_cast<uint8_t*>(record->copy) + table.size());
  // A FADT cannot match the caller's image here. It was filled with 0x77 throughout, and linking
  // overwrites its address fields with 0 because no FACS or DSDT is registered.
  if (c.signature != EFI_ACPI_FACS_SIGNATURE && c.signature != EFI_ACPI_FADT_SIGNATURE) {
    EXPECT_EQ(copy, table);
  }
  EXPECT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CopyPagesTest,
    ::testing::Values(CopyCase{"HeaderOnly", EFI_ACPI_SSDT_SIGNATURE, 36, 1, EfiACPIReclaimMemory},
                      CopyCase{"OnePage", EFI_ACPI_SSDT_SIGNATURE, 4096, 1, EfiACPIReclaimMemory},
                      CopyCase{"OneByteMore", EFI_ACPI_SSDT_SIGNATURE, 4097, 2, EfiACPIReclaimMemory},
                      CopyCase{"ThreePages", EFI_ACPI_DSDT_SIGNATURE, 3 * 4096, 3, EfiACPIReclaimMemory},
                      CopyCase{"Fadt", EFI_ACPI_FADT_SIGNATURE, 244, 1, EfiACPIReclaimMemory},
                      CopyCase{"FacsInNvs", EFI_ACPI_FACS_SIGNATURE, 64, 1, EfiACPIMemoryNVS},
                      CopyCase{"LongFacsInNvs", EFI_ACPI_FACS_SIGNATURE, 5000, 2, EfiACPIMemoryNVS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcpiTest, TheChecksumFlagDecidesWhoseChecksumIsKept) {
  Bytes wrong = Ssdt(5);
  // The builder's image sums to 0, so raising byte 9 by one makes it sum to 1. The same bytes are
  // then added with the flag off, which keeps the 1, and with it on, which brings the sum back to
  // 0.
  wrong[9] = static_cast<uint8_t>(wrong[9] + 1);
  UINTN kept = Add(wrong, V1, false);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(CopyOf(kept))[9], wrong[9]);
  EXPECT_NE(ByteSum(CopyOf(kept), wrong.size()), 0);
  UINTN fixed = Add(wrong, V1, true);
  EXPECT_EQ(ByteSum(CopyOf(fixed), wrong.size()), 0);
  // The FACS has no checksum: its byte 9 is part of HardwareSignature and stays as given.
  Bytes facs = BuildFacs();
  facs[9] = 0x42;
  UINTN f = Add(facs, V1, true);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(CopyOf(f))[9], 0x42);
  // The first table keeps its wrong checksum on purpose, so its handle is passed as an exception
  // to the consistency check.
  EXPECT_TRUE(Consistent({kept}));
}

TEST_F(AcpiTest, DroppingOneSetKeepsTheRecordAndDroppingTheLastFreesIt) {
  UINTN h = Add(Ssdt(1), V1 | V2);
  // The address is saved while the record exists. After the last removal it serves only as a
  // lookup key and must not be dereferenced, since its pages are gone.
  AcpiHeader* copy = CopyOf(h);
  ASSERT_EQ(Remove(h, V2), EFI_SUCCESS);
  ASSERT_TRUE(RecordOf(h).has_value());
  // Dropping V2 only narrows the record's versions. The same copy stays in place, so the 1.0 list
  // still holds the old address.
  EXPECT_EQ(RecordOf(h)->versions, V1);
  EXPECT_EQ(ListedV1(), std::vector<uint32_t>{Address(copy)});
  EXPECT_TRUE(ListedV2().empty());
  EXPECT_TRUE(Consistent());

  ASSERT_EQ(Remove(h, V1), EFI_SUCCESS);
  EXPECT_FALSE(RecordOf(h).has_value());
  EXPECT_EQ(platform().Memory().Find(copy), nullptr) << "the copy's pages are freed";
  EXPECT_TRUE(ListedV1().empty());
  EXPECT_TRUE(Consistent());
  // The handle names nothing any more.
  EXPECT_EQ(Remove(h, V1), EFI_ABORTED);
}

TEST_F(AcpiTest, ASecondSpecialTableOfASetIsRefusedAndConsumesAHandle) {
  Bytes dsdt = BuildTable(EFI_ACPI_DSDT_SIGNATURE, 64);
  UINTN first = Add(dsdt, V2);
  auto before = Snapshot();
  RegistryState state = State();
  UINTN handle = 0;
  // With the first table at handle 1, the refused call stores 2 for the caller and moves
  // NextHandle to 3, and the next successful addition gets 3. Number 2 is never registered.
  EXPECT_EQ(Set(&dsdt, V2, &handle), EFI_ABORTED);
  EXPECT_EQ(handle, first + 1) << "the consumed number was stored for the caller";
  EXPECT_EQ(Snapshot(), before) << "copy and record freed";
  EXPECT_EQ(reg->NextHandle, first + 2);
  // The handle counter is the one permitted difference. Copying it into the saved state lets a
  // single comparison prove that records, lists and links are unchanged.
  state.nextHandle = reg->NextHandle;
  EXPECT_EQ(State(), state);
  // The same kind for the other set is fine.
  EXPECT_EQ(Add(dsdt, V1), first + 2);
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, SetAcpiTableFailuresLeaveTheRegistryAsItWas) {
  UINTN kept = Add(Ssdt(1), V1 | V2);
  Bytes table = Ssdt(2);
  RegistryState state = State();
  auto memory = Snapshot();

  UINTN zero = 0;
  // A null table asks for a removal, and handle 0 names nothing to remove, so the arguments
  // themselves are invalid. A non-zero handle that is merely unknown gets EFI_ABORTED instead.
  EXPECT_EQ(Set(nullptr, V1, &zero), EFI_INVALID_PARAMETER);
  UINTN unknown = 99;
  EXPECT_EQ(Set(nullptr, V1, &unknown), EFI_ABORTED) << "removal of an unknown handle";
  EXPECT_EQ(Set(&table, V1, &unknown), EFI_ABORTED) << "replacement of an unknown handle";
  EXPECT_EQ(unknown, 99u);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Snapshot(), memory);

  // Pages for the copy: nothing registered, no handle consumed.
  platform().Faults().FailPageAllocation(1);
  UINTN handle = 0;
  // Unlike the refused second DSDT, a failed allocation must leave NextHandle alone, which the
  // comparison of the full state covers.
  EXPECT_EQ(Set(&table, V1, &handle), EFI_ABORTED);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Snapshot(), memory);

  // The record itself.
  platform().Faults().FailPoolAllocation(1);
  handle = 0;
  // The unchanged memory snapshot shows that the pages for the copy are not leaked when the record
  // cannot be allocated.
  EXPECT_EQ(Set(&table, V1, &handle), EFI_ABORTED);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Snapshot(), memory);

  // Each injected fault is spent by the one allocation it fails, so this addition succeeds without
  // clearing them. Getting the very next handle confirms that none of the failed calls used one.
  EXPECT_EQ(Add(table, V1), kept + 1);
  EXPECT_TRUE(Consistent());
}

// ---- a handle that names two records ----

// Replacing a table for only some of its versions leaves the old record, with the versions it
// kept, and the new one under the same handle. Later calls with that handle must reach the
// record that holds the versions they name.
struct SharedHandleCase {
  const char* name;
  EFI_ACPI_TABLE_VERSION added;     // the first table (tag 1)
  EFI_ACPI_TABLE_VERSION replaced;  // replaced for these versions by tag 2
  enum { kRemove, kReplace } op;    // then this, with `opVersions` (a replacement brings tag 3)
  EFI_ACPI_TABLE_VERSION opVersions;
  std::vector<uint8_t> listedV1, listedV2;  // tags listed afterwards, in order
};

class SharedHandleTest : public AcpiTest, public ::testing::WithParamInterface<SharedHandleCase> {};

// For a table added for V1 and V2 and replaced for V2, tag 1 keeps V1 and tag 2 holds V2 under the
// same handle. Code that stops at the first record with a matching handle would miss the other
// one.
TEST_P(SharedHandleTest, ReachesTheRecordThatHoldsTheVersions) {
  const SharedHandleCase& c = GetParam();
  UINTN h = Add(Ssdt(1), c.added);
  ASSERT_EQ(Replace(h, Ssdt(2), c.replaced), EFI_SUCCESS);
  size_t sharing = 0;
  // Counted over all records because a lookup by handle returns a single record and cannot show
  // that two share it.
  for (auto& r : Records()) sharing += r.handle == h ? 1 : 0;
  ASSERT_EQ(sharing, 2u) << "the old record kept some versions";

  if (c.op == SharedHandleCase::kRemove) {
    ASSERT_EQ(Remove(h, c.opVersions), EFI_SUCCESS);
  } else {
    ASSERT_EQ(Replace(h, Ssdt(3), c.opVersions), EFI_SUCCESS);
  }
  auto tags = [this](std::vector<uint32_t> listed) {
    std::vector<uint8_t> out;
    for (uint32_t address : listed) out.push_back(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address))[40]);
    return out;
  };
  EXPECT_EQ(tags(ListedV1()), c.listedV1);
  EXPECT_EQ(tags(ListedV2()), c.listedV2);
  EXPECT_TRUE(Consistent());
  for (auto& r : Records()) {
    // A record that has lost its last version must be freed, not kept with an empty mask, and no
    // bits beyond the four known ones may creep in.
    EXPECT_NE(r.versions, 0u);
    EXPECT_EQ(r.versions & ~(V1 | V2 | V3 | VNone), 0u);
  }

  // Removing every version through the handle frees whatever still answers to it.
  auto memory = Snapshot();
  size_t left = 0;
  for (auto& r : Records()) left += r.handle == h ? 1 : 0;
  // RemoveBoth has already freed both records, and a further removal would then fail with
  // EFI_ABORTED, so this step runs only while something still carries the handle.
  if (left != 0) {
    ASSERT_EQ(Remove(h, V1 | V2 | V3 | VNone), EFI_SUCCESS);
    EXPECT_FALSE(RecordOf(h).has_value());
    EXPECT_LT(Snapshot().pages, memory.pages);
  }
  EXPECT_EQ(Remove(h, V1), EFI_ABORTED) << "the handle names nothing any more";
  EXPECT_TRUE(ListedV1().empty());
  EXPECT_TRUE(ListedV2().empty());
  EXPECT_TRUE(Consistent());
}

// In ReplaceBoth one call strips both records of all their versions, and tag 3 takes over in each
// list. In RemoveTheNewFromTheFirstSet tag 2 took V1, so removing V1 drops tag 2 and leaves tag 1
// listed for 2.0.
INSTANTIATE_TEST_SUITE_P(
    Operations, SharedHandleTest,
    ::testing::Values(
        SharedHandleCase{"RemoveTheNewVersion", V1 | V2, V2, SharedHandleCase::kRemove, V2, {1}, {}},
        SharedHandleCase{"RemoveTheOldVersion", V1 | V2, V2, SharedHandleCase::kRemove, V1, {}, {2}},
        SharedHandleCase{"RemoveBoth", V1 | V2, V2, SharedHandleCase::kRemove, V1 | V2, {}, {}},
        SharedHandleCase{"RemoveTheNewFromTheFirstSet", V1 | V2, V1, SharedHandleCase::kRemove, V1, {}, {1}},
        SharedHandleCase{"ReplaceTheNewAgain", V1 | V2, V2, SharedHandleCase::kReplace, V2, {1}, {3}},
        SharedHandleCase{"ReplaceBoth", V1 | V2, V2, SharedHandleCase::kReplace, V1 | V2, {3}, {3}},
        SharedHandleCase{"ReplaceTheOld", V1 | V2, V2, SharedHandleCase::kReplace, V1, {3}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the entry point ----

class AcpiEntryTest : public PlatformTest {};

TEST_F(AcpiEntryTest, FailuresAtStartLeaveNoProtocolAndNoMemory) {
  struct Case {
    const char* name;
    std::function<void(Platform&)> fault;
    EFI_STATUS expected;
  };
  // Each case in a platform of its own would need a process each; the image can be started
  // again in one platform because a failed start installs nothing.
  std::vector<Case> cases = {
      {"instance", [](Platform& p) { p.Faults().FailPoolAllocation(1); }, EFI_OUT_OF_RESOURCES},
      {"root-table page", [](Platform& p) { p.Faults().FailPageAllocation(1); }, EFI_LOAD_ERROR},
      {"protocol", [](Platform& p) { p.Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES); },
       EFI_LOAD_ERROR},
  };
  // Only the failure of the instance allocation is passed on as EFI_OUT_OF_RESOURCES. The two
  // later steps report EFI_LOAD_ERROR, even though the protocol service itself fails with
  // EFI_OUT_OF_RESOURCES.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRecord* image = images().Load("AcpiTableManager");
    ASSERT_NE(image, nullptr);
    // The snapshot is taken and the fault armed only after the image is loaded. Memory used by
    // loading is then not counted as a leak, and the fault hits the entry point instead of the
    // loader.
    auto before = Snapshot();
    c.fault(platform());
    EXPECT_EQ(images().Start(*image), c.expected);
    // Clearing here keeps a fault that was not used up from breaking the next case's load.
    platform().Faults().Clear();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID), nullptr);
  }
}

}  // namespace
}  // namespace fwp::testing
