// The root tables: their initial layout, the entries added and removed for every version set,
// the room of 19 tables per set, publication, and every checksum after every operation.
#include <functional>
#include <map>

#include "AcpiTestSupport.h"

namespace fwp::testing {
namespace {

// Drives the ACPI table driver through its add, remove, replace and publish operations and
// compares the root tables it maintains with what each step should leave behind. There are two
// sets: the 1.0 set with one RSDT, and the 2.0 set, whose own RSDT and XSDT serve both the V2 and
// V3 bits. Entry zero of each root table is reserved for the FADT and is filled by publication;
// ordinary tables follow it in the order they were added. The tests look at the driver's registry
// directly, then usually end with Consistent(), which publishes both sets itself, so checks on
// unpublished state have to come before it.
std::string Text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST_F(AcpiTest, RootTablesStartEmptyInOnePageBelow4GB) {
  auto* page = reinterpret_cast<uint8_t*>(reg->RsdpV1);
  const Allocation* a = platform().Memory().Find(page);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->pages);
  EXPECT_EQ(a->size, 4096u);
  EXPECT_EQ(a->type, EfiACPIReclaimMemory);
  EXPECT_EQ(a->address, Address(page));
  // The offsets follow from full-size tables packed without gaps. The RSDPs take 20 and 36 bytes,
  // so the first RSDT starts at 56. An RSDT with 20 entries needs 36 + 20 * 4 = 116 bytes, which
  // puts the second at 172 and the XSDT at 288. A change to the capacity moves these numbers.
  EXPECT_EQ(Address(reg->RsdpV2), Address(page) + 20);
  EXPECT_EQ(Address(reg->RsdtV1), Address(page) + 56);
  EXPECT_EQ(Address(reg->RsdtV2), Address(page) + 172);
  EXPECT_EQ(Address(reg->Xsdt), Address(page) + 288);

  EXPECT_EQ(Text(page, 8), "RSD PTR ");
  // Byte 8, skipped here, is the checksum. The OEM field is six bytes with no terminator, which is
  // why it is compared by length, and the revision byte follows it at offset 15.
  EXPECT_EQ(Text(page + 9, 6), "KORVA ");
  EXPECT_EQ(page[15], 0);
  EXPECT_EQ(reg->RsdpV2->Revision, 2);
  EXPECT_EQ(reg->RsdpV2->Length, 36u);
  // The three root tables share the same header layout, so one loop covers them; the OEM fields at
  // offsets 10 and 16 are padded with spaces to 6 and 8 bytes.
  for (AcpiHeader* t : {reg->RsdtV1, reg->RsdtV2, reg->Xsdt}) {
    auto* b = reinterpret_cast<uint8_t*>(t);
    EXPECT_EQ(t->Revision, 1);
    EXPECT_EQ(Text(b + 10, 6), "KORVA ");
    EXPECT_EQ(Text(b + 16, 8), "VESKA   ");
    EXPECT_EQ(t->OemRevision, 2u);
    EXPECT_EQ(t->CreatorId, 0x20202020u);
    EXPECT_EQ(t->CreatorRevision, 0x01000013u);
  }
  // Even an empty root table carries entry zero: 36 header bytes plus one 4-byte entry gives 40,
  // and plus one 8-byte entry gives 44.
  EXPECT_EQ(reg->RsdtV1->Length, 40u);
  EXPECT_EQ(reg->RsdtV2->Length, 40u);
  EXPECT_EQ(reg->Xsdt->Length, 44u);
  EXPECT_EQ(RsdtEntries(reg->RsdtV1), std::vector<uint32_t>{0});
  EXPECT_EQ(XsdtEntries(reg->Xsdt), std::vector<uint64_t>{0});
  // The root counts include the reserved entry zero, so an empty set counts 1 and a set with n
  // ordinary tables counts n + 1.
  EXPECT_EQ(reg->RootCountV1, 1u);
  EXPECT_EQ(reg->RootCountV2, 1u);
  // Nothing outside the driver points at the root tables yet.
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID), nullptr);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID), nullptr);
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, AnOrdinaryTableOfBothSetsIsListedInAllThreeRootTables) {
  UINTN h = Add(Ssdt(1), V1 | V2);
  uint32_t copy = Address(CopyOf(h));
  EXPECT_EQ(reg->RsdtV1->Length, 44u);
  EXPECT_EQ(reg->RsdtV2->Length, 44u);
  EXPECT_EQ(reg->Xsdt->Length, 52u);
  // Entry zero stays 0 because no FADT has been published, and the copy's address lands in the
  // next slot. The address compared is that of the driver's copy, not of the buffer passed in.
  EXPECT_EQ(RsdtEntries(reg->RsdtV1), (std::vector<uint32_t>{0, copy}));
  EXPECT_EQ(RsdtEntries(reg->RsdtV2), (std::vector<uint32_t>{0, copy}));
  EXPECT_EQ(XsdtEntries(reg->Xsdt), (std::vector<uint64_t>{0, copy})) << "upper 4 bytes 0";
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, RemovingTheMiddleOfThreeTablesClosesTheGap) {
  UINTN a = Add(Ssdt(1), V1 | V2);
  UINTN b = Add(Ssdt(2), V1 | V2);
  UINTN c = Add(Ssdt(3), V1 | V2);
  // The addresses are taken before the removal, so the check also shows that the two surviving
  // copies keep their place in memory while their entries move.
  uint32_t ca = Address(CopyOf(a));
  uint32_t cc = Address(CopyOf(c));
  ASSERT_EQ(Remove(b, V1 | V2), EFI_SUCCESS);
  EXPECT_EQ(RsdtEntries(reg->RsdtV1), (std::vector<uint32_t>{0, ca, cc}));
  EXPECT_EQ(RsdtEntries(reg->RsdtV2), (std::vector<uint32_t>{0, ca, cc}));
  EXPECT_EQ(XsdtEntries(reg->Xsdt), (std::vector<uint64_t>{0, ca, cc}));
  // Entry zero and two tables remain: 36 + 3 * 4 = 48 for the RSDT and 36 + 3 * 8 = 60 for the
  // XSDT. The length has to shrink along with the list, or readers would take a stale last entry
  // for a table.
  EXPECT_EQ(reg->RsdtV1->Length, 48u);
  EXPECT_EQ(reg->Xsdt->Length, 60u);
  EXPECT_TRUE(Consistent());
}

// ---- add, remove and replace for every version set ----

enum class Op { Remove, Replace };

// One row of the version matrix: a table is added for `added`, then removed or replaced for
// `opVersions`. The remaining fields describe only the first table afterwards; what is expected of
// a replacement is worked out from `opVersions` in the test body. A row that sets oldInV1 or
// oldInV2 needs a nonzero oldLeft, because the test then reads the surviving record.
struct MatrixCase {
  const char* name;
  EFI_ACPI_TABLE_VERSION added;
  Op op;
  EFI_ACPI_TABLE_VERSION opVersions;
  EFI_ACPI_TABLE_VERSION oldLeft;  // versions the first table still holds (0: freed)
  bool oldInV1, oldInV2;           // where the first table is still listed
};

class VersionMatrixTest : public AcpiTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(VersionMatrixTest, RootEntriesFollowTheVersionBits) {
  const MatrixCase& c = GetParam();
  Add(Ssdt(0x10), V1 | V2);  // a neighbour that must stay where it is
  // The neighbour is the only ordinary table so far, so index 0 finds it; these lists leave out
  // entry zero, unlike RsdtEntries.
  uint32_t neighbour = ListedV1()[0];
  UINTN h = Add(Ssdt(0x20), c.added);
  uint32_t first = Address(CopyOf(h));
  auto added1 = ListedV1();
  auto added2 = ListedV2();
  EXPECT_EQ(std::count(added1.begin(), added1.end(), first), (c.added & V1) ? 1 : 0);
  // V2 and V3 share one set, so a table added for both must still be listed once, not twice.
  EXPECT_EQ(std::count(added2.begin(), added2.end(), first), (c.added & (V2 | V3)) ? 1 : 0);
  ASSERT_TRUE(Consistent());

  Bytes replacement = Ssdt(0x30);
  if (c.op == Op::Remove) {
    ASSERT_EQ(Remove(h, c.opVersions), EFI_SUCCESS);
  } else {
    ASSERT_EQ(Replace(h, replacement, c.opVersions), EFI_SUCCESS);
  }

  // The tables answering to the handle, told apart by their bodies (a freed copy's pages may
  // be reused for the replacement).
  std::optional<RecordView> oldRecord, newRecord;
  // After a partial replacement two records can carry the same handle: the first table with its
  // remaining versions and the new one. With V12 replaced for V2, the old record keeps V1 and the
  // new record holds V2.
  for (auto& r : Records()) {
    if (r.handle != h) continue;
    // Offset 40 lies past the 36-byte header, in the body that Ssdt() fills with its argument, so
    // 0x20 marks the first table and 0x30 the replacement.
    uint8_t tag = reinterpret_cast<uint8_t*>(r.copy)[40];
    (tag == 0x20 ? oldRecord : newRecord) = r;
  }
  if (c.oldLeft == 0) {
    EXPECT_FALSE(oldRecord.has_value()) << "the first table is freed";
  } else {
    ASSERT_TRUE(oldRecord.has_value());
    EXPECT_EQ(oldRecord->versions, c.oldLeft);
  }
  // Both lists start with the neighbour, since it was added first and no operation here may move
  // it. Entries are compared in order, so a reordering fails as well as a missing or extra one.
  std::vector<uint32_t> expect1 = {neighbour}, expect2 = {neighbour};
  if (c.oldInV1) expect1.push_back(Address(oldRecord->copy));
  if (c.oldInV2) expect2.push_back(Address(oldRecord->copy));
  if (c.op == Op::Replace) {
    ASSERT_TRUE(newRecord.has_value()) << "the replacement answers to the same handle";
    // The replacement takes exactly the requested versions, even those the first table never had:
    // V1 replaced as V2 leaves the old table in the 1.0 set and lists the new one in the 2.0 set.
    EXPECT_EQ(newRecord->versions, c.opVersions);
    if (c.opVersions & V1) expect1.push_back(Address(newRecord->copy));
    if (c.opVersions & (V2 | V3)) expect2.push_back(Address(newRecord->copy));
  } else {
    EXPECT_FALSE(newRecord.has_value());
  }
  EXPECT_EQ(ListedV1(), expect1);
  EXPECT_EQ(ListedV2(), expect2);
  // The record of what was registered takes a 2.0 set's table out of its root tables when any
  // of its 2.0 versions is removed, so it holds whether or not the listing follows the bits.
  EXPECT_TRUE(Consistent());
}

constexpr EFI_ACPI_TABLE_VERSION V23 = V2 | V3;
constexpr EFI_ACPI_TABLE_VERSION V12 = V1 | V2;
constexpr EFI_ACPI_TABLE_VERSION VAll = V1 | V2 | V3;

// VNone is a bit of its own, so a table registered only for it has a record but no root entry, and
// removing that bit from VNone | V1 leaves the V1 listing alone. Rows with no version in common
// expect success with nothing changed for the first table.
INSTANTIATE_TEST_SUITE_P(
    Sets, VersionMatrixTest,
    ::testing::Values(
        MatrixCase{"None_RemoveNone", VNone, Op::Remove, VNone, 0, false, false},
        MatrixCase{"V1_RemoveV1", V1, Op::Remove, V1, 0, false, false},
        MatrixCase{"V2_RemoveV2", V2, Op::Remove, V2, 0, false, false},
        MatrixCase{"V3_RemoveV3", V3, Op::Remove, V3, 0, false, false},
        MatrixCase{"V23_RemoveV23", V23, Op::Remove, V23, 0, false, false},
        MatrixCase{"V12_RemoveV2", V12, Op::Remove, V2, V1, true, false},
        MatrixCase{"V12_RemoveV1", V12, Op::Remove, V1, V2, false, true},
        MatrixCase{"All_RemoveAll", VAll, Op::Remove, VAll, 0, false, false},
        MatrixCase{"NoneAndV1_RemoveNone", VNone | V1, Op::Remove, VNone, V1, true, false},
        MatrixCase{"V1_RemoveV2_NothingInCommon", V1, Op::Remove, V2, V1, true, false},
        MatrixCase{"V2_RemoveV3_NothingInCommon", V2, Op::Remove, V3, V2, false, true},
        // Both bits share one set: dropping one of them takes the table out of that set.
        MatrixCase{"V23_RemoveV2", V23, Op::Remove, V2, V3, false, false},
        MatrixCase{"V1_ReplaceV1", V1, Op::Replace, V1, 0, false, false},
        MatrixCase{"V2_ReplaceV2", V2, Op::Replace, V2, 0, false, false},
        MatrixCase{"V23_ReplaceV23", V23, Op::Replace, V23, 0, false, false},
        MatrixCase{"All_ReplaceAll", VAll, Op::Replace, VAll, 0, false, false},
        MatrixCase{"None_ReplaceNone", VNone, Op::Replace, VNone, 0, false, false},
        MatrixCase{"V12_ReplaceV2", V12, Op::Replace, V2, V1, true, false},
        MatrixCase{"V1_ReplaceAsV2", V1, Op::Replace, V2, V1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- room for 19 tables per set ----

TEST_F(AcpiTest, EachSetHoldsNineteenTablesAndRefusesTheTwentiethCleanly) {
  std::vector<UINTN> handles;
  // Nineteen tables plus entry zero make 20 entries. The RSDT then ends at 36 + 80 = 116 bytes,
  // exactly where the next root table begins, so one more entry would overwrite its neighbour.
  for (uint8_t i = 0; i < 19; ++i) handles.push_back(Add(Ssdt(i), V1 | V2));
  EXPECT_EQ(reg->RootCountV1, 20u);
  EXPECT_EQ(reg->RootCountV2, 20u);
  EXPECT_EQ(reg->RsdtV1->Length, 36u + 20 * 4);
  EXPECT_EQ(reg->Xsdt->Length, 36u + 20 * 8);
  ASSERT_TRUE(Consistent());

  RegistryState state = State();
  auto memory = Snapshot();
  Bytes extra = Ssdt(0xEE);
  // V3 is refused just like V2 because they share the full set. V1 | V2 must fail as a whole,
  // without leaving a record or copy behind for either set.
  for (EFI_ACPI_TABLE_VERSION v : {V1, V2, V3, V1 | V2}) {
    SCOPED_TRACE(v);
    UINTN handle = 0;
    EXPECT_EQ(Set(&extra, v, &handle), EFI_ABORTED);
    EXPECT_EQ(State(), state) << "no handle consumed, nothing written past the page's room";
    EXPECT_EQ(Snapshot(), memory);
  }
  // Special tables take no entry; a table of no set takes none either.
  Add(BuildFadt(true), V2);
  Add(BuildFacs(), V1 | V2);
  Add(extra, VNone);
  EXPECT_EQ(reg->RootCountV1, 20u);

  // A replacement in the same set frees the place it needs.
  ASSERT_EQ(Replace(handles[3], extra, V1 | V2), EFI_SUCCESS);
  EXPECT_EQ(reg->RootCountV1, 20u);
  // Moving a table of the full 1.0 set into the full 2.0 set as well does not fit.
  UINTN onlyV1 = handles[5];
  // This leaves the table in the full 1.0 set only and opens one place in the 2.0 set, which the
  // filler takes at once. The state is then captured again, as both steps changed it.
  ASSERT_EQ(Remove(onlyV1, V2), EFI_SUCCESS);
  UINTN filler = Add(Ssdt(0x55), V2);
  state = State();
  // The 1.0 place would be freed by the old table, but the 2.0 set has none to give, so the whole
  // replacement is refused. Room in both sets has to be settled before the old table is touched.
  EXPECT_EQ(Replace(onlyV1, extra, V1 | V2), EFI_ABORTED);
  EXPECT_EQ(State(), state) << "the old table is kept when the new one cannot fit";
  // After a removal there is room again.
  ASSERT_EQ(Remove(filler, V2), EFI_SUCCESS);
  EXPECT_EQ(Replace(onlyV1, extra, V1 | V2), EFI_SUCCESS);
  EXPECT_EQ(reg->RootCountV2, 20u);
  EXPECT_TRUE(Consistent());
}

// ---- publication ----

struct PublishCase {
  const char* name;
  EFI_ACPI_TABLE_VERSION versions;
  bool v1, v2;
};

class PublishTest : public AcpiTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(PublishTest, InstallsEachSetsRsdpOnceAndPointsEntryZeroAtItsFadt) {
  const PublishCase& c = GetParam();
  UINTN f1 = Add(BuildFadt(false), V1);
  UINTN f2 = Add(BuildFadt(true), V2 | V3);
  Add(Ssdt(1), V1 | V2);
  // The system table may already hold other entries, so only the growth from this baseline is
  // checked.
  size_t entries = st()->NumberOfTableEntries;

  ASSERT_EQ(acpi->PublishTables(acpi, c.versions), EFI_SUCCESS);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID), c.v1 ? reg->RsdpV1 : nullptr);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID), c.v2 ? reg->RsdpV2 : nullptr);
  EXPECT_EQ(st()->NumberOfTableEntries, entries + (c.v1 ? 1 : 0) + (c.v2 ? 1 : 0));
  EXPECT_EQ(reg->PublishedV1, c.v1);
  EXPECT_EQ(reg->PublishedV2, c.v2);
  // Adding a FADT does not fill entry zero by itself. A set left out of the request keeps 0 there
  // even though its FADT is registered.
  EXPECT_EQ(RsdtEntries(reg->RsdtV1)[0], c.v1 ? Address(CopyOf(f1)) : 0u);
  EXPECT_EQ(RsdtEntries(reg->RsdtV2)[0], c.v2 ? Address(CopyOf(f2)) : 0u);
  EXPECT_EQ(XsdtEntries(reg->Xsdt)[0], c.v2 ? Address(CopyOf(f2)) : 0u);

  // A second call installs nothing (it would fail here if it tried) and refreshes entry 0.
  platform().Faults().FailService("InstallConfigurationTable", EFI_OUT_OF_RESOURCES, 0);
  EXPECT_EQ(acpi->PublishTables(acpi, c.versions), EFI_SUCCESS);
  EXPECT_EQ(st()->NumberOfTableEntries, entries + (c.v1 ? 1 : 0) + (c.v2 ? 1 : 0));
  // The fault has to go before Consistent() runs, since that check publishes both sets and a set
  // not yet installed would otherwise hit it.
  platform().Faults().Clear();
  EXPECT_TRUE(Consistent());  // publishes both sets and reads them back
}

// V2 and V3 each install the one 2.0 RSDP, so asking for both adds a single configuration entry,
// and adding VNone to the mask adds none.
INSTANTIATE_TEST_SUITE_P(Versions, PublishTest,
                         ::testing::Values(PublishCase{"None", VNone, false, false},
                                           PublishCase{"V1", V1, true, false}, PublishCase{"V2", V2, false, true},
                                           PublishCase{"V3", V3, false, true},
                                           PublishCase{"V1V2", V1 | V2, true, true},
                                           PublishCase{"All", V1 | V2 | V3 | VNone, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcpiTest, PublishingWithVersionNoneOnlyRefreshesTheChecksums) {
  Add(BuildFadt(true), V2);
  // Spoil the root checksums as a stray write would; publication for no set mends them and
  // touches nothing else.
  reg->RsdtV2->Checksum ^= 0xFF;
  reg->RsdpV1->Checksum ^= 0xFF;
  EXPECT_EQ(acpi->PublishTables(acpi, VNone), EFI_SUCCESS);
  EXPECT_EQ(RsdtEntries(reg->RsdtV2)[0], 0u);
  EXPECT_FALSE(reg->PublishedV1 || reg->PublishedV2);
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, AFailedInstallationIsRetriedByTheNextPublication) {
  Add(BuildFadt(false), V1);
  // The service's own error is not passed on: PublishTables reports EFI_ABORTED. The published
  // flag must be set only after the installation succeeds, or the next call would skip the retry.
  platform().Faults().FailService("InstallConfigurationTable", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_ABORTED);
  EXPECT_FALSE(reg->PublishedV1);
  EXPECT_FALSE(reg->PublishedV2) << "the 1.0 failure returns at once";
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID), nullptr);

  // The 2.0 installation fails after the 1.0 one succeeded.
  platform().Faults().FailService("InstallConfigurationTable", EFI_OUT_OF_RESOURCES, 1, 1);
  EXPECT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_ABORTED);
  EXPECT_TRUE(reg->PublishedV1);
  EXPECT_FALSE(reg->PublishedV2);

  EXPECT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);
  EXPECT_TRUE(reg->PublishedV2);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID), reg->RsdpV2);
  EXPECT_TRUE(Consistent());
}

TEST_F(AcpiTest, ChangesAfterPublicationAreSeenThroughThePublishedRsdps) {
  Add(BuildFadt(true), V1 | V2);
  ASSERT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);
  // The RSDP is fetched before the late table is added. The driver edits the root tables in place,
  // so a consumer that kept this pointer still reaches the new entry.
  auto* rsdp = static_cast<AcpiRsdpV2*>(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  UINTN late = Add(Ssdt(9), V2);
  auto* xsdt = reinterpret_cast<AcpiHeader*>(static_cast<uintptr_t>(rsdp->XsdtAddress));
  EXPECT_EQ(XsdtEntries(xsdt).back(), Address(CopyOf(late)));
  // The new entry and the new Length both alter the sum, so the header checksum must be recomputed
  // after the two are written.
  EXPECT_EQ(ByteSum(xsdt, xsdt->Length), 0);
  EXPECT_EQ(ByteSum(rsdp, 36), 0);
}

// ---- every checksum after every operation ----

TEST_F(AcpiTest, EveryChecksumHoldsAfterEveryOperation) {
  struct Step {
    const char* what;
    std::function<EFI_STATUS()> run;
  };
  // Handles are looked up by key when a step runs, not when the list is built. At build time no
  // table exists yet, so an early lookup would give 0.
  std::map<std::string, UINTN> h;
  auto add = [&](const char* key, Bytes table, EFI_ACPI_TABLE_VERSION v) {
    return [this, &h, key, table, v]() {
      UINTN handle = 0;
      EFI_STATUS s = Set(&table, v, &handle);
      h[key] = handle;
      return s;
    };
  };
  auto remove = [&](const char* key, EFI_ACPI_TABLE_VERSION v) { return [this, &h, key, v]() { return Remove(h[key], v); }; };
  auto replace = [&](const char* key, Bytes table, EFI_ACPI_TABLE_VERSION v) {
    return [this, &h, key, table, v]() { return Replace(h[key], table, v); };
  };
  auto publish = [&](EFI_ACPI_TABLE_VERSION v) { return [this, v]() { return acpi->PublishTables(acpi, v); }; };

  // The order matters: the 2.0 DSDT comes before the FADT, while the FACS and the 1.0 DSDT come
  // after it, so links are made from both directions. Some removals name more versions than the
  // table still holds, such as "a" for VAll after it lost V1. The key "dsdt2" is reused once its
  // first table is gone.
  std::vector<Step> steps = {
      {"ssdt a", add("a", Ssdt(1), VAll)},
      {"dsdt 2.0", add("dsdt2", BuildTable(EFI_ACPI_DSDT_SIGNATURE, 300, 2, 0x11), V23)},
      {"fadt both", add("fadt", BuildFadt(true), V12)},
      {"publish", publish(VAll)},
      {"ssdt b big", add("b", Ssdt(2, 5000), V1)},
      {"facs both", add("facs", BuildFacs(), VAll)},
      {"dsdt 1.0", add("dsdt1", BuildTable(EFI_ACPI_DSDT_SIGNATURE, 200, 1, 0x22), V1)},
      {"ssdt c", add("c", Ssdt(3), V2)},
      {"remove a from 1.0", remove("a", V1)},
      {"replace b", replace("b", Ssdt(4, 700), V12)},
      {"remove facs 2.0", remove("facs", V23)},
      {"publish again", publish(V12)},
      {"remove dsdt 2.0", remove("dsdt2", V23)},
      {"fadt removed", remove("fadt", VAll)},
      {"fadt 1.0 alone", add("fadt1", BuildFadt(false), V1)},
      {"fadt 2.0 alone", add("fadt2", BuildFadt(true), V23)},
      {"dsdt 2.0 back", add("dsdt2", BuildTable(EFI_ACPI_DSDT_SIGNATURE, 64, 2, 0x33), V2)},
      {"replace c with none", replace("c", Ssdt(5), VNone)},
      {"publish all", publish(VAll)},
      {"remove everything of a", remove("a", VAll)},
      {"remove facs", remove("facs", VAll)},
  };
  for (const Step& s : steps) {
    // A failure ends the run at once, because later steps depend on the handles and tables left by
    // earlier ones.
    ASSERT_EQ(s.run(), EFI_SUCCESS) << s.what;
    ASSERT_TRUE(Consistent()) << "after " << s.what;
  }
}

}  // namespace
}  // namespace fwp::testing
