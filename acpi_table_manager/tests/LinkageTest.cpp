// The FADT, FACS and DSDT: linked both ways whatever their order of arrival, never listed, one
// of each per set, and unlinked on removal.
#include <array>
#include <functional>

#include "AcpiTestSupport.h"

namespace fwp::testing {
namespace {

// The 2.0 and 3.0 versions share one set: a table registered for either bit fills the same
// registry slots, such as FadtV2 and DsdtV2, so the tests mostly pass them together.
constexpr EFI_ACPI_TABLE_VERSION V23 = V2 | V3;
constexpr EFI_ACPI_TABLE_VERSION VAll = V1 | V2 | V3;

enum Kind { kFadt, kFacs, kDsdt };

// One way to spread the three kinds over the version sets. The tables come from a function of the
// kind, so a test can ask for the kinds in whatever order it wants and gets newly built images on
// each call.
struct Layout {
  const char* name;
  // The tables of each kind: (image, versions), in the order they arrive.
  std::function<std::vector<std::pair<Bytes, EFI_ACPI_TABLE_VERSION>>(Kind)> tables;
};

Bytes Dsdt(uint8_t fill) { return BuildTable(EFI_ACPI_DSDT_SIGNATURE, 80, 2, fill); }

std::vector<Layout> Layouts() {
  return {
      {"Acpi10", [](Kind k) -> std::vector<std::pair<Bytes, EFI_ACPI_TABLE_VERSION>> {
         if (k == kFadt) return {{BuildFadt(false), V1}};
         if (k == kFacs) return {{BuildFacs(), V1}};
         return {{Dsdt(1), V1}};
       }},
      {"Acpi20", [](Kind k) -> std::vector<std::pair<Bytes, EFI_ACPI_TABLE_VERSION>> {
         if (k == kFadt) return {{BuildFadt(true), V23}};
         if (k == kFacs) return {{BuildFacs(), V23}};
         // The DSDT is registered for 3.0 alone while the FADT and FACS carry both bits. The FADT
         // must still name it, because V3 on its own selects the same set as V2.
         return {{Dsdt(2), V3}};
       }},
      {"OneBufferForBothSets", [](Kind k) -> std::vector<std::pair<Bytes, EFI_ACPI_TABLE_VERSION>> {
         if (k == kFadt) return {{BuildFadt(true), V1 | V2}};
         if (k == kFacs) return {{BuildFacs(), V1 | V2}};
         return {{Dsdt(3), V1 | V2}};
       }},
      {"AFadtPerSet", [](Kind k) -> std::vector<std::pair<Bytes, EFI_ACPI_TABLE_VERSION>> {
         // This is the one layout with two tables of a kind. Each set gets a FADT of its own, but
         // both FADTs must end up naming the same FACS and DSDT copies.
         if (k == kFadt) return {{BuildFadt(false), V1}, {BuildFadt(true), V23}};
         if (k == kFacs) return {{BuildFacs(), VAll}};
         return {{Dsdt(4), VAll}};
       }},
  };
}

struct ArrivalCase {
  Layout layout;
  std::array<Kind, 3> order;
};

std::string KindName(Kind k) { return k == kFadt ? "Fadt" : k == kFacs ? "Facs" : "Dsdt"; }

std::vector<ArrivalCase> ArrivalCases() {
  std::vector<ArrivalCase> out;
  for (const Layout& layout : Layouts()) {
    // next_permutation stops once it wraps round to sorted order, so the array must start sorted.
    // The enumerators give that: kFadt < kFacs < kDsdt. Each layout yields 6 orders, and the 4
    // layouts make 24 cases.
    std::array<Kind, 3> order = {kFadt, kFacs, kDsdt};
    do {
      out.push_back({layout, order});
    } while (std::next_permutation(order.begin(), order.end()));
  }
  return out;
}

class ArrivalOrderTest : public AcpiTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ArrivalOrderTest, TheFadtNamesItsFacsAndDsdtWhateverCameFirst) {
  const ArrivalCase& c = GetParam();
  for (Kind k : c.order) {
    for (auto& [image, versions] : c.layout.tables(k)) {
      Add(image, versions);
      // Checked after each single arrival, so the half-linked states are covered too, such as a
      // FADT that has its FACS but no DSDT yet.
      ASSERT_TRUE(Consistent()) << "after " << KindName(k);
    }
  }
  // Entry 0 is kept for the FADT and is part of the count, so both counts stay at 1, even for a
  // set that the layout gives no table at all.
  EXPECT_EQ(reg->RootCountV1, 1u) << "special tables are never listed";
  EXPECT_EQ(reg->RootCountV2, 1u);
  // FadtV1 is null in the Acpi20 layout, and FadtV2 is null in Acpi10. Each block therefore runs
  // only for a set that has a FADT.
  if (AcpiFadt* f = reg->FadtV1) {
    ASSERT_NE(reg->FacsV1, nullptr);
    // A FADT shared by both sets has a single FIRMWARE_CTRL and a single DSDT field, and the
    // second set's tables win them. Only a FADT of the 1.0 set alone is sure to name the 1.0
    // tables.
    EXPECT_EQ(f->FirmwareCtrl, Address(reg->FadtV2 == f ? reg->FacsV2 : reg->FacsV1));
    EXPECT_EQ(f->Dsdt, Address(reg->FadtV2 == f ? reg->DsdtV2 : reg->DsdtV1));
    EXPECT_EQ(ByteSum(f, f->Header.Length), 0);
  }
  if (AcpiFadt* f = reg->FadtV2) {
    ASSERT_NE(reg->FacsV2, nullptr);
    EXPECT_EQ(f->FirmwareCtrl, Address(reg->FacsV2));
    // The 2.0 FADT carries each address twice, in the 32-bit field and in its 64-bit X_
    // counterpart, and the two must agree.
    EXPECT_EQ(f->XFirmwareCtrl, Address(reg->FacsV2));
    EXPECT_EQ(f->Dsdt, Address(reg->DsdtV2));
    EXPECT_EQ(f->XDsdt, Address(reg->DsdtV2));
    EXPECT_EQ(ByteSum(f, f->Header.Length), 0);
  }
  ASSERT_EQ(acpi->PublishTables(acpi, VAll), EFI_SUCCESS);
  EXPECT_EQ(RsdtEntries(reg->RsdtV1)[0], Address(reg->FadtV1));
  EXPECT_EQ(XsdtEntries(reg->Xsdt)[0], Address(reg->FadtV2));
  EXPECT_TRUE(Consistent());
}

// Test names must be unique within the suite, so the arrival order is part of the name, for
// example Acpi10_Fadt_Facs_Dsdt.
INSTANTIATE_TEST_SUITE_P(Orders, ArrivalOrderTest, ::testing::ValuesIn(ArrivalCases()), [](const auto& info) {
  std::string name = info.param.layout.name;
  for (Kind k : info.param.order) name += "_" + KindName(k);
  return name;
});

TEST_F(AcpiTest, TheRootTablesTakeTheIdentityOfTheirSetsFadt) {
  Bytes fadt1 = BuildFadt(false);
  std::memcpy(fadt1.data() + 10, "ONEOEM", 6);
  std::memcpy(fadt1.data() + 16, "TABLE-V1", 8);
  // Only the lowest byte of the four-byte OEM revision is set. The later comparison with 0x11
  // reads the whole field, so it relies on the builder leaving the other three bytes zero.
  fadt1[24] = 0x11;
  Bytes fadt2 = BuildFadt(true);
  std::memcpy(fadt2.data() + 10, "TWOOEM", 6);
  std::memcpy(fadt2.data() + 16, "TABLE-V2", 8);
  fadt2[24] = 0x22;
  Add(fadt1, V1);
  Add(fadt2, V23);
  auto text = [](const void* p, size_t offset, size_t n) {
    return std::string(static_cast<const char*>(p) + offset, n);
  };
  // Nothing has been published yet: registering a FADT is enough to change the registry's root
  // tables. The OEM ID sits at offset 9 in an RSDP but at offset 10 in a table header.
  EXPECT_EQ(text(reg->RsdpV1, 9, 6), "ONEOEM");
  EXPECT_EQ(text(reg->RsdtV1, 10, 6), "ONEOEM");
  EXPECT_EQ(text(reg->RsdtV1, 16, 8), "TABLE-V1");
  EXPECT_EQ(reg->RsdtV1->OemRevision, 0x11u);
  EXPECT_EQ(text(reg->RsdpV2, 9, 6), "TWOOEM");
  for (AcpiHeader* t : {reg->RsdtV2, reg->Xsdt}) {
    EXPECT_EQ(text(t, 10, 6), "TWOOEM");
    EXPECT_EQ(text(t, 16, 8), "TABLE-V2");
    EXPECT_EQ(t->OemRevision, 0x22u);
    EXPECT_EQ(t->CreatorId, 0x20202020u) << "the creator stays this system's";
  }
  EXPECT_TRUE(Consistent());
}

// Each set has a different FACS here, unlike in the arrival layouts, so the test can tell which
// one the shared buffer names. The 1.0 FACS stays registered although the FADT does not name it.
TEST_F(AcpiTest, OneFadtBufferForBothSetsEndsNamingTheSecondSetsFacs) {
  UINTN facs1 = Add(BuildFacs(), V1);
  UINTN facs2 = Add(BuildFacs(), V23);
  UINTN fadt = Add(BuildFadt(true), V1 | V2);
  auto* f = reinterpret_cast<AcpiFadt*>(CopyOf(fadt));
  EXPECT_EQ(f->FirmwareCtrl, Address(CopyOf(facs2)));
  EXPECT_EQ(f->XFirmwareCtrl, Address(CopyOf(facs2)));
  EXPECT_NE(f->FirmwareCtrl, Address(CopyOf(facs1)));
  EXPECT_TRUE(Consistent());
}

// With the checksum flag FALSE the FADT keeps the caller's checksum, yet linking writes the
// registry's FACS and DSDT addresses (0 when there are none) over the caller's fields. The bytes
// must still add up to what the caller's did.
struct UncheckedFadtCase {
  const char* name;
  bool acpi2;
  EFI_ACPI_TABLE_VERSION versions;
  bool facsAndDsdtFirst;  // registered before the FADT
  uint32_t staleFirmwareCtrl;  // what the caller left in FIRMWARE_CTRL
  int8_t checksumError;   // added to the caller's valid checksum byte
  bool linksChange;       // whether linking changes the caller's bytes
};

class UncheckedFadtTest : public AcpiTest, public ::testing::WithParamInterface<UncheckedFadtCase> {};

// The expected sum is whatever the caller's image added up to, not zero. With checksumError 3 the
// image sums to 3, and with -5 it sums to 251 modulo 256. Linking must preserve that value.
TEST_P(UncheckedFadtTest, LinkingKeepsTheCallersByteSum) {
  const UncheckedFadtCase& c = GetParam();
  if (c.facsAndDsdtFirst) {
    Add(BuildFacs(), c.versions);
    Add(Dsdt(9), c.versions);
  }
  Bytes fadt = BuildFadt(c.acpi2);
  std::memcpy(fadt.data() + offsetof(AcpiFadt, FirmwareCtrl), &c.staleFirmwareCtrl, 4);
  // The stale field goes in before the checksum is fixed, so checksumError alone decides how far
  // the image is off. For 0x12345678 the four bytes add up to 0x14 modulo 256. When linking clears
  // them, the rest of the table must rise by 0x14 to keep the sum.
  FixChecksum(fadt);
  fadt[9] = static_cast<uint8_t>(fadt[9] + c.checksumError);
  UINTN h = Add(fadt, c.versions, false);
  auto* copy = reinterpret_cast<uint8_t*>(CopyOf(h));
  ASSERT_NE(copy, nullptr);
  Bytes bytes(copy, copy + fadt.size());
  // The comparison covers the whole image including byte 9, so a case with linksChange false
  // proves that the registry did not touch the checksum either.
  EXPECT_EQ(bytes != fadt, c.linksChange);
  EXPECT_EQ(ByteSum(copy, fadt.size()), ByteSum(fadt.data(), fadt.size()));
  if (!c.linksChange) {
    EXPECT_EQ(copy[9], fadt[9]) << "the caller's byte as given";
  }
  // A case with a deliberate checksum error keeps a wrong sum, so the general consistency check is
  // made only for images that were valid to begin with.
  if (c.checksumError == 0) {
    EXPECT_TRUE(Consistent());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fadts, UncheckedFadtTest,
    ::testing::Values(
        UncheckedFadtCase{"Acpi20AfterFacsAndDsdt", true, V23, true, 0, 0, true},
        UncheckedFadtCase{"Acpi10AfterFacsAndDsdt", false, V1, true, 0, 0, true},
        UncheckedFadtCase{"BothSetsAfterFacsAndDsdt", true, V1 | V2, true, 0, 0, true},
        UncheckedFadtCase{"StaleFieldCleared", true, V2, false, 0x12345678, 0, true},
        UncheckedFadtCase{"NothingToLink", true, V2, false, 0, 0, false},
        UncheckedFadtCase{"NothingToLinkWrongByteKept", false, V1, false, 0, 3, false},
        UncheckedFadtCase{"WrongByteStaysAsWrong", true, V23, true, 0, -5, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnlinkCase {
  const char* name;
  Kind kind;
  EFI_ACPI_TABLE_VERSION removed;
  bool clearsV1, clearsV2;
};

class UnlinkTest : public AcpiTest, public ::testing::WithParamInterface<UnlinkCase> {};

// One FACS and one DSDT serve both sets, while each set has its own FADT. Removing a table for one
// set leaves its record alive for the other, so exactly one FADT must lose the address. Removing
// it for all versions must clear both.
TEST_P(UnlinkTest, RemovingAFacsOrDsdtClearsTheFadtFieldsThatNamedIt) {
  const UnlinkCase& c = GetParam();
  Add(BuildFadt(false), V1);
  Add(BuildFadt(true), V23);
  UINTN facs = Add(BuildFacs(), VAll);
  UINTN dsdt = Add(Dsdt(7), VAll);
  AcpiFadt* f1 = reg->FadtV1;
  AcpiFadt* f2 = reg->FadtV2;
  // The address has to be read before the removal, because removing all versions frees the record
  // and its copy.
  uint32_t target = Address(CopyOf(c.kind == kFacs ? facs : dsdt));
  ASSERT_EQ(Remove(c.kind == kFacs ? facs : dsdt, c.removed), EFI_SUCCESS);
  uint32_t v1 = c.kind == kFacs ? f1->FirmwareCtrl : f1->Dsdt;
  uint32_t v2 = c.kind == kFacs ? f2->FirmwareCtrl : f2->Dsdt;
  // Read as 64 bits so that a clear which reached only the lower half of the X_ field would show.
  uint64_t x2 = c.kind == kFacs ? f2->XFirmwareCtrl : f2->XDsdt;
  EXPECT_EQ(v1, c.clearsV1 ? 0u : target);
  EXPECT_EQ(v2, c.clearsV2 ? 0u : target);
  EXPECT_EQ(x2, c.clearsV2 ? 0u : target) << "all 8 bytes of the X_ field";
  EXPECT_EQ(ByteSum(f1, f1->Header.Length), 0);
  EXPECT_EQ(ByteSum(f2, f2->Header.Length), 0);
  EXPECT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(Removals, UnlinkTest,
                         ::testing::Values(UnlinkCase{"FacsFrom20", kFacs, V23, false, true},
                                           UnlinkCase{"FacsFrom10", kFacs, V1, true, false},
                                           UnlinkCase{"FacsFromAll", kFacs, VAll, true, true},
                                           UnlinkCase{"DsdtFrom20", kDsdt, V23, false, true},
                                           UnlinkCase{"DsdtFrom10", kDsdt, V1, true, false},
                                           UnlinkCase{"DsdtFromAll", kDsdt, VAll, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Removing one set's FACS "for every version" is a common call; it must not unlink the other
// set's FACS, which stays registered.
TEST_F(AcpiTest, RemovingOneSetsFacsLeavesTheOtherSetsFacsLinked) {
  Add(BuildFadt(false), V1);
  Add(BuildFadt(true), V23);
  UINTN facs1 = Add(BuildFacs(), V1);
  UINTN facs2 = Add(BuildFacs(), V23);
  UINTN dsdt1 = Add(Dsdt(1), V1);
  UINTN dsdt2 = Add(Dsdt(2), V23);
  uint32_t keptFacs = Address(CopyOf(facs2));
  uint32_t keptDsdt = Address(CopyOf(dsdt2));
  // The record holds V1 only, but the call names all versions. The extra V2 and V3 bits match
  // nothing in this record and must not reach the FACS that holds them under another handle.
  ASSERT_EQ(Remove(facs1, VAll), EFI_SUCCESS);
  ASSERT_EQ(Remove(dsdt1, VAll), EFI_SUCCESS);
  EXPECT_EQ(reg->FacsV1, nullptr);
  EXPECT_EQ(reg->FadtV1->FirmwareCtrl, 0u);
  EXPECT_EQ(reg->FadtV1->Dsdt, 0u);
  EXPECT_EQ(Address(reg->FacsV2), keptFacs);
  EXPECT_EQ(reg->FadtV2->FirmwareCtrl, keptFacs);
  EXPECT_EQ(reg->FadtV2->XFirmwareCtrl, keptFacs);
  EXPECT_EQ(reg->FadtV2->XDsdt, keptDsdt);
  EXPECT_TRUE(Consistent());
  // The 2.0 set still refuses a second FACS.
  UINTN handle = 0;
  Bytes facs = BuildFacs();
  EXPECT_EQ(Set(&facs, V2, &handle), EFI_ABORTED);
}

// A removed FADT's pages are freed: the published root tables must not go on naming them.
TEST_F(AcpiTest, RemovingThePublishedFadtEmptiesEntryZero) {
  UINTN fadt = Add(BuildFadt(true), V1 | V2);
  Add(Ssdt(1), V1 | V2);
  ASSERT_EQ(acpi->PublishTables(acpi, VAll), EFI_SUCCESS);
  ASSERT_NE(RsdtEntries(reg->RsdtV1)[0], 0u);
  // The FADT is registered for V1 and V2 but removed with V3 named as well. The surplus bit does
  // no harm, and both sets lose their FADT.
  ASSERT_EQ(Remove(fadt, VAll), EFI_SUCCESS);
  EXPECT_EQ(reg->FadtV1, nullptr);
  EXPECT_EQ(reg->FadtV2, nullptr);
  // No publication runs between the removal and these checks, so the removal itself must clear
  // entry 0 in all three root tables.
  EXPECT_EQ(RsdtEntries(reg->RsdtV1)[0], 0u);
  EXPECT_EQ(RsdtEntries(reg->RsdtV2)[0], 0u);
  EXPECT_EQ(XsdtEntries(reg->Xsdt)[0], 0u);
  EXPECT_TRUE(Consistent());

  // Adding works differently from removing: the new FADT is registered at once, but entry 0 stays
  // 0 until PublishTables writes it.
  UINTN again = Add(BuildFadt(true), V1 | V2);
  EXPECT_EQ(RsdtEntries(reg->RsdtV1)[0], 0u) << "until the next publication";
  ASSERT_EQ(acpi->PublishTables(acpi, VAll), EFI_SUCCESS);
  EXPECT_EQ(XsdtEntries(reg->Xsdt)[0], Address(CopyOf(again)));
  EXPECT_TRUE(Consistent());
}

}  // namespace
}  // namespace fwp::testing
