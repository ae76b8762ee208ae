// The ACPI tables and the S3 context in a simulated boot of the default machine: the platform
// hands its tables in after the registry starts, publishes them and calls S3Save late in boot,
// with the legacy BIOS there from the start, arriving after S3Save, or never. The tables are
// read as the operating system finds them: from the RSDPs in the configuration table.
#include <cstring>

#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "platform/board/SystemBoot.h"
#include "platform/board/components/AcpiBoard.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "platform/testing/FwTest.h"
#include "protocols/AcpiTableGuid.h"

namespace fwp::testing {
namespace {

class AcpiBoardTest : public PlatformTest {
 protected:
  const AcpiBoard& Boot(const char* legacyBios) {
    Settings settings;
    settings.Set("acpi.LegacyBios", legacyBios);
    boot_ = std::make_unique<SystemBoot>(platform(), settings);
    boot_->Run({"S3ScriptRecorder", "SouthBridgeInit", "AcpiTableManager", "AcpiS3Context"});
    if (const AcpiBoard* board = boot_->Component<AcpiBoard>()) return *board;
    ADD_FAILURE() << "no ACPI board component";
    std::abort();
  }
  template <typename T>
  static const T* At(uint64_t address) {
    return reinterpret_cast<const T*>(static_cast<uintptr_t>(address));
  }
  // Entry `i` of an RSDT.
  static UINT32 RsdtEntry(const EFI_ACPI_DESCRIPTION_HEADER* rsdt, int i) {
    UINT32 entry;
    std::memcpy(&entry, reinterpret_cast<const uint8_t*>(rsdt) + 36 + 4 * i, 4);
    return entry;
  }
  // The bytes the platform handed in as `name`.
  static std::vector<uint8_t> HandedIn(const std::string& name) {
    for (const PlatformAcpiTable& t : PlatformAcpiTables()) {
      if (t.name == name) return t.bytes;
    }
    ADD_FAILURE() << "the platform has no table " << name;
    return {};
  }
  std::unique_ptr<SystemBoot> boot_;
};

TEST_F(AcpiBoardTest, TheDefaultBootPublishesThePlatformTablesAndSavesTheS3Context) {
  const AcpiBoard& board = Boot("present");
  ASSERT_EQ(board.HandOffs().size(), 7u);
  for (auto& h : board.HandOffs()) EXPECT_EQ(h.status, EFI_SUCCESS) << h.name;
  ASSERT_TRUE(board.PublishStatus().has_value());
  EXPECT_EQ(*board.PublishStatus(), EFI_SUCCESS);
  ASSERT_TRUE(board.S3SaveStatus().has_value());
  EXPECT_EQ(*board.S3SaveStatus(), EFI_SUCCESS);

  auto* rsdp1 = static_cast<const EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
      platform().ConfigurationTable(EFI_ACPI_TABLE_GUID));
  auto* rsdp2 = static_cast<const EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(
      platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID));
  ASSERT_NE(rsdp1, nullptr);
  ASSERT_NE(rsdp2, nullptr);
  // Both sets list the MADT, HPET and MCFG after their own FADT.
  const EFI_ACPI_DESCRIPTION_HEADER* rsdts[] = {At<EFI_ACPI_DESCRIPTION_HEADER>(rsdp1->RsdtAddress),
                                                At<EFI_ACPI_DESCRIPTION_HEADER>(rsdp2->RsdtAddress)};
  for (const EFI_ACPI_DESCRIPTION_HEADER* rsdt : rsdts) {
    ASSERT_EQ(rsdt->Length, 36u + 4 * 4);
    std::vector<std::string> listed;
    for (int i = 0; i < 4; ++i) listed.emplace_back(At<char>(RsdtEntry(rsdt, i)), 4);
    EXPECT_EQ(listed, (std::vector<std::string>{"FACP", "APIC", "HPET", "MCFG"}));
  }
  // Each set's FADT is the one handed in for it, and names the FACS and DSDT handed in.
  auto* fadt1 = At<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(RsdtEntry(rsdts[0], 0));
  auto* fadt2 = At<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE>(RsdtEntry(rsdts[1], 0));
  EXPECT_EQ(fadt1->Header.Length, HandedIn("FADT 1.0").size());
  EXPECT_EQ(fadt2->Header.Length, HandedIn("FADT 2.0+").size());
  std::vector<uint8_t> dsdt = HandedIn("DSDT");
  std::vector<uint8_t> facs = HandedIn("FACS");
  EXPECT_TRUE(SameBytes(dsdt, At<uint8_t>(fadt1->Dsdt), dsdt.size()));
  EXPECT_TRUE(SameBytes(dsdt, At<uint8_t>(fadt2->XDsdt), dsdt.size()));
  EXPECT_EQ(std::memcmp(At<uint8_t>(fadt2->XFirmwareCtrl), facs.data(), 8), 0) << "the FACS signature and length";
  EXPECT_EQ(fadt1->FirmwareCtrl, fadt2->XFirmwareCtrl) << "one FACS for both sets";

  const AcpiS3ContextRecord& r = *board.ContextRecord()->Record();
  EXPECT_EQ(r.FacsBase, fadt1->FirmwareCtrl) << "the FACS the operating system finds";
  EXPECT_EQ(r.NvsAreaSize, 0x8000u);
  EXPECT_EQ(r.TotalMemoryLength, 0x20000000u) << "the MMIO and flash descriptors do not count";
  EXPECT_GE(r.LowMemoryBase, 0xE0000u);
  EXPECT_LT(r.LowMemoryBase, 0x100000u);
  const Allocation* copy = platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(r.ScriptTableBase)));
  ASSERT_NE(copy, nullptr);
  ScriptImage image = DecodeScriptImage(reinterpret_cast<const uint8_t*>(copy->address), copy->size);
  EXPECT_TRUE(image.error.empty()) << image.error;
  EXPECT_TRUE(image.terminated);
  EXPECT_TRUE(board.ContextRecord()->UnwrittenBytesIntact());
}

TEST_F(AcpiBoardTest, ALegacyBiosArrivingAfterS3SaveStillGivesTheBlockBelowOneMegabyte) {
  const AcpiBoard& board = Boot("late");
  ASSERT_TRUE(board.S3SaveStatus().has_value());
  EXPECT_EQ(*board.S3SaveStatus(), EFI_NOT_FOUND);
  const AcpiS3ContextRecord& r = *board.ContextRecord()->Record();
  EXPECT_NE(r.FacsBase, 0u);
  ASSERT_EQ(board.LegacyBios()->FarCalls().size(), 1u);
  const FarCallRecord& call = board.LegacyBios()->FarCalls()[0];
  EXPECT_EQ(r.LowMemoryBase, call.out.X.DS * 16u + call.out.X.BX);
  EXPECT_TRUE(call.regionOpen);
}

TEST_F(AcpiBoardTest, WithoutALegacyBiosTheRecordLacksOnlyTheLowMemoryBlock) {
  const AcpiBoard& board = Boot("absent");
  EXPECT_EQ(*board.S3SaveStatus(), EFI_NOT_FOUND);
  const AcpiS3ContextRecord& r = *board.ContextRecord()->Record();
  EXPECT_EQ(r.LowMemoryBase, 0u);
  EXPECT_NE(r.ScriptTableBase, 0u);
  EXPECT_NE(r.FacsBase, 0u);
  EXPECT_TRUE(board.LegacyRegion()->Calls().empty());
}

}  // namespace
}  // namespace fwp::testing
