// The ACPI tables and the S3 context in a simulated boot of the default machine: the platform
// hands its tables in after the registry starts, publishes them and calls S3Save late in boot,
// with the legacy BIOS there from the start, arriving after S3Save, or never.
#include "S3TestSupport.h"
#include "acpi_table_manager/AcpiTableRegistry.h"
#include "platform/board/SystemBoot.h"
#include "platform/board/components/AcpiBoard.h"

namespace fwp::testing {
namespace {

// Boots the default machine with one of three legacy BIOS settings and compares what the ACPI and
// S3 drivers leave behind: the published configuration tables, the board's saved statuses and the
// context record. Boot comes first in each test, because it creates the SystemBoot that owns the
// board component. Registry then reaches the table registry through the installed ACPI support
// protocol, so expected addresses come from the registry itself.
class AcpiBoardTest : public PlatformTest {
 protected:
  // The returned reference points into boot_, so it is good until the next Boot call or the end of
  // the test. ADD_FAILURE does not leave the function, and there is no board to refer to, hence
  // the abort.
  const AcpiBoard& Boot(const char* legacyBios) {
    Settings settings;
    settings.Set("acpi.LegacyBios", legacyBios);
    boot_ = std::make_unique<SystemBoot>(platform(), settings);
    boot_->Run({"S3ScriptRecorder", "SouthBridgeInit", "AcpiTableManager", "AcpiS3Context"});
    if (const AcpiBoard* board = boot_->Component<AcpiBoard>()) return *board;
    ADD_FAILURE() << "no ACPI board component";
    std::abort();
  }
  // Null when the ACPI support protocol is not installed; the caller asserts on it before use.
  AcpiTableRegistry* Registry() {
    auto* acpi = Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    return acpi == nullptr ? nullptr : RegistryFromProtocol(acpi);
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

  AcpiTableRegistry* reg = Registry();
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_TABLE_GUID), reg->RsdpV1);
  EXPECT_EQ(platform().ConfigurationTable(EFI_ACPI_20_TABLE_GUID), reg->RsdpV2);
  // Both sets list the MADT, HPET and MCFG after their own FADT.
  for (AcpiHeader* rsdt : {reg->RsdtV1, reg->RsdtV2}) {
    ASSERT_EQ(rsdt->Length, 36u + 4 * 4);
    std::vector<std::string> listed;
    for (int i = 0; i < 4; ++i) {
      UINT32 entry;
      std::memcpy(&entry, reinterpret_cast<uint8_t*>(rsdt) + 36 + 4 * i, 4);
      listed.emplace_back(reinterpret_cast<const char*>(static_cast<uintptr_t>(entry)), 4);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"FACP", "APIC", "HPET", "MCFG"}));
  }
  EXPECT_EQ(reg->FadtV1->Header.Length, 116u);
  EXPECT_EQ(reg->FadtV2->Header.Length, 244u);
  EXPECT_EQ(reg->FadtV1->Dsdt, reinterpret_cast<uintptr_t>(reg->DsdtV1));
  EXPECT_EQ(reg->FadtV2->XFirmwareCtrl, reinterpret_cast<uintptr_t>(reg->FacsV2));

  const AcpiS3ContextRecord& r = *board.ContextRecord()->Record();
  // FindFacs follows the 32-bit RSDT and FirmwareCtrl, so the FACS of the 1.0 set is expected
  // here, not the one behind XFirmwareCtrl.
  EXPECT_EQ(r.FacsBase, reinterpret_cast<uintptr_t>(reg->FacsV1));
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
  // S3Save fills the other fields before it asks for the low block, so this status goes with a
  // record that is complete except for LowMemoryBase. The notification writes that field once the
  // legacy BIOS arrives.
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
  // AllocateLegacyBlock returns as soon as the protocol lookup fails, before it reaches UnLock, so
  // the region must see no calls.
  EXPECT_TRUE(board.LegacyRegion()->Calls().empty());
}

}  // namespace
}  // namespace fwp::testing
