// Tables that cannot be taken as they are: a Length that cannot be a table, or a FADT that ends
// before the link fields the registry writes. They are refused with EFI_ABORTED before anything
// is allocated, consumed or removed.
#include "AcpiTestSupport.h"

namespace fwp::testing {
namespace {

constexpr EFI_ACPI_TABLE_VERSION V23 = V2 | V3;

struct MalformedCase {
  const char* name;
  UINT32 signature;
  UINT32 length;  // the header's Length
  EFI_ACPI_TABLE_VERSION versions;
  bool accepted;
};

// The buffer always holds the table's real bytes; only the header's Length lies.
Bytes TableWithLength(const MalformedCase& c) {
  Bytes table = c.signature == EFI_ACPI_FADT_SIGNATURE ? BuildFadt(true) : Ssdt(0x44, 256);
  if (c.length <= table.size()) table.resize(std::max<size_t>(c.length, 8));
  std::memcpy(table.data() + 4, &c.length, 4);
  if (table.size() >= 36) FixChecksum(table);
  return table;
}

class MalformedTableTest : public AcpiTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTableTest, IsRefusedBeforeAnythingChanges) {
  const MalformedCase& c = GetParam();
  UINTN existing = Add(Ssdt(1), V1 | V2);
  Bytes table = TableWithLength(c);
  RegistryState state = State();
  auto memory = Snapshot();

  UINTN handle = 0;
  EFI_STATUS status = Set(&table, c.versions, &handle);
  if (c.accepted) {
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_TRUE(Consistent());
    return;
  }
  EXPECT_EQ(status, EFI_ABORTED);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(State(), state) << "no handle consumed, no entry, no link";
  EXPECT_EQ(Snapshot(), memory) << "no copy left behind";

  // As a replacement it does not cost the table it would have replaced.
  handle = existing;
  EXPECT_EQ(Set(&table, c.versions, &handle), EFI_ABORTED);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(Snapshot(), memory);
  EXPECT_TRUE(Consistent());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MalformedTableTest,
    ::testing::Values(MalformedCase{"LengthZero", EFI_ACPI_SSDT_SIGNATURE, 0, V1, false},
                      MalformedCase{"LengthBelowHeader", EFI_ACPI_SSDT_SIGNATURE, 35, V1 | V2, false},
                      MalformedCase{"LengthOfHeader", EFI_ACPI_SSDT_SIGNATURE, 36, V1 | V2, true},
                      MalformedCase{"LengthPastSixteenMegabytes", EFI_ACPI_SSDT_SIGNATURE, 0x01000001, V1, false},
                      MalformedCase{"LengthThatWrapsThePageCount", EFI_ACPI_SSDT_SIGNATURE, 0xFFFFFFFF, V2, false},
                      MalformedCase{"FadtWithoutItsDsdtField", EFI_ACPI_FADT_SIGNATURE, 43, V1, false},
                      MalformedCase{"FadtThroughItsDsdtField", EFI_ACPI_FADT_SIGNATURE, 44, V1, true},
                      MalformedCase{"Acpi10FadtFor10", EFI_ACPI_FADT_SIGNATURE, 116, V1, true},
                      MalformedCase{"Acpi10FadtFor20", EFI_ACPI_FADT_SIGNATURE, 116, V2, false},
                      MalformedCase{"FadtWithoutItsXDsdtField", EFI_ACPI_FADT_SIGNATURE, 147, V23, false},
                      MalformedCase{"FadtThroughItsXDsdtField", EFI_ACPI_FADT_SIGNATURE, 148, V3, true},
                      MalformedCase{"ShortFadtOfNoSet", EFI_ACPI_FADT_SIGNATURE, 36, VNone, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AcpiTest, TheLongestAcceptedTableIsCopiedWhole) {
  Bytes big = Ssdt(0x5C, 0x01000000);
  UINTN handle = Add(big, V1);
  auto record = RecordOf(handle);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pageCount, 0x1000u);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(record->copy)[0x00FFFFFF], 0x5C);
  EXPECT_TRUE(Consistent());
}

}  // namespace
}  // namespace fwp::testing
