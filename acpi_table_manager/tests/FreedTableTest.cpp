// Freed copies and failed replacements: whatever sequence of adds, replacements and removals
// ran, the published root tables and every FADT name only tables still registered, and a
// replacement that cannot be completed leaves the old table where it was.
#include "AcpiTestSupport.h"

namespace fwp::testing {
namespace {

class FreedTableTest : public AcpiTest {
 protected:
  // Every address the published tables hand an OS, read from the RSDPs down: the entries of each
  // root table and the FIRMWARE_CTRL / DSDT (and X_) fields of every FADT listed in entry 0.
  std::vector<uint64_t> ReachableAddresses() const {
    std::vector<uint64_t> out;
    auto fadtFields = [&](uint64_t address, bool extended) {
      if (address == 0) return;
      auto* fadt = reinterpret_cast<const AcpiFadt*>(static_cast<uintptr_t>(address));
      out.push_back(fadt->FirmwareCtrl);
      out.push_back(fadt->Dsdt);
      if (extended) {
        out.push_back(fadt->XFirmwareCtrl);
        out.push_back(fadt->XDsdt);
      }
    };
    auto* v1 = reinterpret_cast<const AcpiHeader*>(static_cast<uintptr_t>(reg->RsdpV1->RsdtAddress));
    auto* v2 = reinterpret_cast<const AcpiHeader*>(static_cast<uintptr_t>(reg->RsdpV2->RsdtAddress));
    auto* x = reinterpret_cast<const AcpiHeader*>(static_cast<uintptr_t>(reg->RsdpV2->XsdtAddress));
    std::vector<uint32_t> e1 = RsdtEntries(v1);
    std::vector<uint32_t> e2 = RsdtEntries(v2);
    std::vector<uint64_t> ex = XsdtEntries(x);
    out.insert(out.end(), e1.begin(), e1.end());
    out.insert(out.end(), e2.begin(), e2.end());
    out.insert(out.end(), ex.begin(), ex.end());
    fadtFields(e1[0], false);
    fadtFields(e2[0], true);
    fadtFields(ex[0], true);
    return out;
  }

  // Each non-zero address the published tables reach is a registered copy.
  ::testing::AssertionResult NothingNamesFreedMemory() {
    std::vector<uint64_t> copies;
    for (auto& r : Records()) copies.push_back(Address(r.copy));
    for (uint64_t address : ReachableAddresses()) {
      if (address == 0 || std::find(copies.begin(), copies.end(), address) != copies.end()) continue;
      return ::testing::AssertionFailure() << "a published table names 0x" << std::hex << address
                                           << ", which is no registered table";
    }
    return ::testing::AssertionSuccess();
  }
};

// A FADT registered for both sets is one buffer; a FACS linked for the 2.0 set writes its
// FIRMWARE_CTRL. Replacing the 2.0 FADT leaves that buffer as the 1.0 FADT, still naming the
// FACS; removing the FACS then must not leave the 1.0 FADT pointing at freed pages.
TEST_F(FreedTableTest, RemovingAFacsClearsTheSharedFadtOfTheOtherSet) {
  UINTN fadt = Add(BuildFadt(true), V1 | V2);
  UINTN facs = Add(BuildFacs(), V2);
  AcpiFadt* oldFadt = reg->FadtV1;
  ASSERT_EQ(oldFadt->FirmwareCtrl, Address(reg->FacsV2));
  ASSERT_EQ(Replace(fadt, BuildFadt(true), V2), EFI_SUCCESS);
  ASSERT_EQ(reg->FadtV1, oldFadt);
  ASSERT_NE(reg->FadtV2, oldFadt);
  ASSERT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);

  ASSERT_EQ(Remove(facs, V2), EFI_SUCCESS);
  EXPECT_EQ(oldFadt->FirmwareCtrl, 0u) << "the 1.0 FADT still names the freed FACS";
  EXPECT_EQ(ByteSum(oldFadt, oldFadt->Header.Length), 0);
  EXPECT_TRUE(NothingNamesFreedMemory());
  EXPECT_TRUE(Consistent());
}

// The same for every special kind that a FADT names, removed for every set choice.
struct FreedCase {
  const char* name;
  UINT32 signature;
  EFI_ACPI_TABLE_VERSION linked;   // versions the FACS or DSDT is registered for
  EFI_ACPI_TABLE_VERSION removed;  // versions of the removal call(s) that free it
};

class FreedKindTest : public FreedTableTest, public ::testing::WithParamInterface<FreedCase> {};

TEST_P(FreedKindTest, NoFadtOfEitherSetKeepsNamingAFreedTable) {
  const FreedCase& c = GetParam();
  UINTN fadt = Add(BuildFadt(true), V1 | V2);
  Bytes table = c.signature == EFI_ACPI_FACS_SIGNATURE ? BuildFacs() : BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, 9);
  UINTN linked = Add(table, c.linked);
  ASSERT_EQ(Replace(fadt, BuildFadt(true), V2), EFI_SUCCESS);
  ASSERT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);
  ASSERT_TRUE(NothingNamesFreedMemory());

  ASSERT_EQ(Remove(linked, c.removed), EFI_SUCCESS);
  ASSERT_FALSE(RecordOf(linked).has_value()) << "the case must free the table";
  EXPECT_TRUE(NothingNamesFreedMemory());
  for (AcpiFadt* f : {reg->FadtV1, reg->FadtV2}) EXPECT_EQ(ByteSum(f, f->Header.Length), 0);
  // The S3 context finds the FACS through the 1.0 RSDT's FADT: it must see none, not freed pages.
  EXPECT_EQ(reg->FadtV1->FirmwareCtrl == 0 || reg->FadtV1->FirmwareCtrl == Address(reg->FacsV1), true);
  EXPECT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FreedKindTest,
    ::testing::Values(FreedCase{"FacsOf20", EFI_ACPI_FACS_SIGNATURE, V2, V2},
                      FreedCase{"FacsOfBoth", EFI_ACPI_FACS_SIGNATURE, V1 | V2, V1 | V2},
                      FreedCase{"DsdtOf20", EFI_ACPI_DSDT_SIGNATURE, V2, V2},
                      FreedCase{"DsdtOf30", EFI_ACPI_DSDT_SIGNATURE, V3, V3},
                      FreedCase{"DsdtOfBoth", EFI_ACPI_DSDT_SIGNATURE, V1 | V2, V1 | V2}),
    [](const auto& info) { return std::string(info.param.name); });

// A freed FADT leaves entry 0 of the published root tables of both sets.
TEST_F(FreedTableTest, RemovingAPublishedFadtEmptiesEntryZeroOfEverySet) {
  UINTN fadt = Add(BuildFadt(true), V1 | V2);
  ASSERT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);
  ASSERT_EQ(Remove(fadt, V1 | V2), EFI_SUCCESS);
  EXPECT_TRUE(NothingNamesFreedMemory());
  EXPECT_TRUE(Consistent());
}

// ---- replacements that cannot be completed ----

struct FailedReplaceCase {
  const char* name;
  bool special;                        // replace a DSDT rather than an SSDT
  enum { kPool, kPages } fault;        // which allocation of the replacement fails
  EFI_ACPI_TABLE_VERSION added, replaced;
};

class FailedReplaceTest : public FreedTableTest, public ::testing::WithParamInterface<FailedReplaceCase> {};

TEST_P(FailedReplaceTest, LeavesTheOldTableRegisteredAndPublished) {
  const FailedReplaceCase& c = GetParam();
  auto table = [&](uint8_t tag) { return c.special ? BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, tag) : Ssdt(tag); };
  Add(BuildFadt(true), V1 | V2);
  UINTN h = Add(table(1), c.added);
  Add(Ssdt(7), V1 | V2);
  ASSERT_EQ(acpi->PublishTables(acpi, V1 | V2), EFI_SUCCESS);
  RegistryState state = State();
  auto memory = Snapshot();

  if (c.fault == FailedReplaceCase::kPool) {
    platform().Faults().FailPoolAllocation(1);
  } else {
    platform().Faults().FailPageAllocation(1);
  }
  UINTN handle = h;
  EXPECT_EQ(Replace(handle, table(2), c.replaced), EFI_ABORTED);
  platform().Faults().Clear();
  EXPECT_EQ(State(), state) << "the old table is registered, listed and linked as before";
  EXPECT_EQ(Snapshot(), memory);
  VOID* copy = nullptr;
  EFI_ACPI_TABLE_VERSION versions = 0;
  UINTN found = 0;
  ASSERT_EQ(acpi->GetAcpiTable(acpi, 1, &copy, &versions, &found), EFI_SUCCESS);
  EXPECT_EQ(found, h);
  EXPECT_EQ(versions, c.added);
  EXPECT_EQ(static_cast<uint8_t*>(copy)[40], 1);
  bs()->FreePool(copy);
  EXPECT_TRUE(NothingNamesFreedMemory());
  EXPECT_TRUE(Consistent());

  // Once memory is there the same replacement goes through.
  EXPECT_EQ(Replace(handle, table(2), c.replaced), EFI_SUCCESS);
  EXPECT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedReplaceTest,
    ::testing::Values(FailedReplaceCase{"RecordOfAnSsdt", false, FailedReplaceCase::kPool, V1 | V2, V1 | V2},
                      FailedReplaceCase{"PagesOfAnSsdt", false, FailedReplaceCase::kPages, V1 | V2, V1 | V2},
                      FailedReplaceCase{"RecordOfOneSet", false, FailedReplaceCase::kPool, V1 | V2, V2},
                      FailedReplaceCase{"RecordOfADsdt", true, FailedReplaceCase::kPool, V1 | V2, V1 | V2},
                      FailedReplaceCase{"PagesOfADsdt", true, FailedReplaceCase::kPages, V2, V2}),
    [](const auto& info) { return std::string(info.param.name); });

// A replacement by a special table whose kind another handle holds for a requested set is
// refused before the old table is removed.
TEST_F(FreedTableTest, AReplacementByAKindAnotherTableHoldsChangesNothing) {
  Add(BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, 1), V2);
  UINTN h = Add(Ssdt(2), V1 | V2);
  RegistryState state = State();
  auto memory = Snapshot();
  UINTN handle = h;
  EXPECT_EQ(Replace(handle, BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, 3), V1 | V2), EFI_ABORTED);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Snapshot(), memory);
  // For the set that has no DSDT it is taken, and the SSDT keeps its 2.0 version.
  EXPECT_EQ(Replace(handle, BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, 3), V1), EFI_SUCCESS);
  EXPECT_EQ(ListedV1(), std::vector<uint32_t>{});
  EXPECT_EQ(ListedV2().size(), 1u);
  EXPECT_TRUE(Consistent());
}

}  // namespace
}  // namespace fwp::testing
