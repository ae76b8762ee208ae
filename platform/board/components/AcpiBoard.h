// The ACPI and S3 side of the default machine: the legacy region and legacy BIOS stand-ins,
// the "AcpiGlobalVariable" record, the resource descriptors of the machine's address map, the
// platform's ACPI tables handed to the table registry as soon as it has started, and, late in
// boot, the publication of the tables and S3Save.
//
// Settings:
//   acpi.LegacyBios  present (default) | late (installed after S3Save) | absent
//   acpi.Publish     the versions PublishTables is asked for (default 0x0E)
//   acpi.S3Save      call S3Save late in boot (default true)
// Last in boot it reads back every registered table through GetAcpiTable, for the report.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/providers/acpi/LegacyBiosStandIn.h"
#include "platform/providers/acpi/LegacyRegionStandIn.h"
#include "platform/providers/acpi/S3ContextRecordProvider.h"
#include "protocols/AcpiSupport.h"

namespace fwp {

class AcpiBoard : public BoardComponent {
 public:
  enum class LegacyBiosMode { Present, Late, Absent };

  struct HandOff {
    std::string name;
    EFI_ACPI_TABLE_VERSION versions;
    EFI_STATUS status;
    UINTN handle;
  };
  // A registered table as GetAcpiTable handed it out at the end of boot.
  struct RegisteredTable {
    UINTN handle;
    EFI_ACPI_TABLE_VERSION versions;
    std::vector<uint8_t> bytes;  // empty when the copy handed out could not be read
  };

  const char* Name() const override { return "acpi"; }
  // Late in boot after every other component: S3Save closes the boot script they recorded into.
  int Order() const override { return 900; }
  void Install(Platform& platform, const Settings& settings) override;
  void AfterImage(Platform& platform, const ImageRecord& image) override;
  void LateBoot(Platform& platform) override;

  LegacyBiosMode Mode() const { return mode_; }
  const std::vector<HandOff>& HandOffs() const { return handOffs_; }
  const std::vector<RegisteredTable>& Registered() const { return registered_; }
  std::optional<EFI_STATUS> PublishStatus() const { return publishStatus_; }
  std::optional<EFI_STATUS> S3SaveStatus() const { return s3SaveStatus_; }
  EFI_ACPI_TABLE_VERSION PublishedVersions() const { return publishVersions_; }
  const LegacyBiosStandIn* LegacyBios() const { return legacyBios_.get(); }
  const LegacyRegionStandIn* LegacyRegion() const { return region_.get(); }
  const S3ContextRecordProvider* ContextRecord() const { return record_.get(); }

 private:
  void ReadBackTables(Platform& platform);

  LegacyBiosMode mode_ = LegacyBiosMode::Present;
  EFI_ACPI_TABLE_VERSION publishVersions_ = 0x0E;
  bool callS3Save_ = true;
  std::unique_ptr<LegacyRegionStandIn> region_;
  std::unique_ptr<LegacyBiosStandIn> legacyBios_;
  std::unique_ptr<S3ContextRecordProvider> record_;
  std::vector<HandOff> handOffs_;
  std::vector<RegisteredTable> registered_;
  std::optional<EFI_STATUS> publishStatus_;
  std::optional<EFI_STATUS> s3SaveStatus_;
};

}  // namespace fwp
