/*
 * Sets up the ACPI surroundings before the images run, feeds the platform's tables to the registry
 * once its image has started, and closes with publication, S3Save and a read-back. Install keeps
 * the chosen settings in members because LateBoot receives none. The results of each stage are
 * stored for the accessors, so a refused table or a failed call is recorded and the boot goes on.
 */
#include "platform/board/components/AcpiBoard.h"

#include <cstring>
#include <stdexcept>

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/machine/PciExpress.h"
#include "platform/providers/PlatformProviders.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "protocols/AcpiS3Save.h"
#include "protocols/AcpiTableGuid.h"

namespace fwp {

namespace {

// The machine's address map beyond its memory, besides the configuration window: none of it
// counts as system memory.
constexpr UINT64 kApicWindowBase = 0xFEC00000;
constexpr UINT64 kApicWindowSize = 0x00100000;
// Base plus size is 0x100000000, so the flash window ends exactly at 4 GiB.
constexpr UINT64 kFlashBase = 0xFFE00000;
constexpr UINT64 kFlashSize = 0x00200000;
constexpr UINT32 kUncacheablePresent = 0x07 | 0x400;

}  // namespace

void AcpiBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_ACPI_SUPPORT_PROTOCOL_GUID, "EFI_ACPI_SUPPORT_PROTOCOL");
  RegisterGuidName(EFI_ACPI_S3_SAVE_PROTOCOL_GUID, "EFI_ACPI_S3_SAVE_PROTOCOL");
  RegisterGuidName(EFI_LEGACY_BIOS_PROTOCOL_GUID, "EFI_LEGACY_BIOS_PROTOCOL");
  RegisterGuidName(EFI_LEGACY_REGION_PROTOCOL_GUID, "EFI_LEGACY_REGION_PROTOCOL");
  RegisterGuidName(EFI_ACPI_TABLE_GUID, "EFI_ACPI_TABLE (RSDP 1.0)");
  RegisterGuidName(EFI_ACPI_20_TABLE_GUID, "EFI_ACPI_20_TABLE (RSDP 2.0)");
  RegisterGuidName(ACPI_GLOBAL_VARIABLE_GUID, "ACPI_GLOBAL_VARIABLE_GUID");

  std::string mode = settings.String("acpi.LegacyBios", "present");
  if (mode == "present") {
    mode_ = LegacyBiosMode::Present;
  } else if (mode == "late") {
    mode_ = LegacyBiosMode::Late;
  } else if (mode == "absent") {
    mode_ = LegacyBiosMode::Absent;
  } else {
    // String already limits the value to the catalog's three choices; a word added there needs a
    // branch here, or it ends in this exception.
    throw std::invalid_argument("acpi.LegacyBios must be present, late or absent, not '" + mode + "'");
  }
  publishVersions_ = static_cast<EFI_ACPI_TABLE_VERSION>(settings.Number("acpi.Publish", 0x0E));
  callS3Save_ = settings.Flag("acpi.S3Save", true);

  region_ = std::make_unique<LegacyRegionStandIn>();
  region_->Install(platform);
  // Holds on to the region given above, so the region is created first. The object is made in
  // every mode, and the mode decides only whether and when its Install runs.
  legacyBios_ = std::make_unique<LegacyBiosStandIn>(platform, *region_);
  if (mode_ == LegacyBiosMode::Present) legacyBios_->Install();
  record_ = std::make_unique<S3ContextRecordProvider>(platform);
  record_->Install();

  // These descriptors have to be added during Install, because SystemBoot publishes the HOB list
  // right after the components' Install calls.
  HobList& hobs = PlatformProviders::Of(platform).Hobs();
  hobs.AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheablePresent, PciExpressWindow::kBase,
                   PciExpressWindow::kSize);
  hobs.AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheablePresent, kApicWindowBase, kApicWindowSize);
  hobs.AddResource(EFI_RESOURCE_FIRMWARE_DEVICE, kUncacheablePresent, kFlashBase, kFlashSize);
}

// The platform's tables go in as soon as the registry exists, as the platform's ACPI driver
// would hand them in from its own entry point.
void AcpiBoard::AfterImage(Platform& platform, const ImageRecord& image) {
  // Called after every image, so the name test makes the hand-off follow the registry's own start,
  // and a failed start hands over nothing.
  if (image.name != "AcpiTableManager" || EFI_ERROR(image.status)) return;
  auto* acpi = platform.Protocols().Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  if (acpi == nullptr) return;
  for (PlatformAcpiTable& table : PlatformAcpiTables()) {
    // Zero asks the registry for a new entry; the handle it gives back is recorded with the
    // status, even when the call failed.
    UINTN handle = 0;
    EFI_STATUS status = acpi->SetAcpiTable(acpi, table.bytes.data(), TRUE, table.versions, &handle);
    handOffs_.push_back({table.name, table.versions, status, handle});
  }
}

void AcpiBoard::LateBoot(Platform& platform) {
  // The status stays empty when the protocol is not found, which keeps "not called" apart from
  // "called and failed".
  if (auto* acpi = platform.Protocols().Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID)) {
    publishStatus_ = acpi->PublishTables(acpi, publishVersions_);
  }
  if (callS3Save_) {
    if (auto* s3 = platform.Protocols().Locate<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID)) {
      s3SaveStatus_ = s3->S3Save(s3, nullptr);
    }
  }
  // Comes after S3Save on purpose: in this mode S3Save has to run while the legacy BIOS protocol
  // is not yet installed.
  if (mode_ == LegacyBiosMode::Late) legacyBios_->Install();
  ReadBackTables(platform);
}

// Every registered table, in registration order, as a consumer reads it: GetAcpiTable hands
// out a pool copy of the table's own Length, which is copied here and freed.
void AcpiBoard::ReadBackTables(Platform& platform) {
  auto* acpi = platform.Protocols().Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  if (acpi == nullptr) return;
  constexpr UINTN kMostTables = 4096;  // far more than a registry holds: the loop's bound
  for (UINTN index = 0; index < kMostTables; ++index) {
    VOID* copy = nullptr;
    RegisteredTable table{};
    // Indexes run from 0 without gaps, so the first failure is taken as the end of the registry.
    if (acpi->GetAcpiTable(acpi, index, &copy, &table.versions, &table.handle) != EFI_SUCCESS || copy == nullptr) break;
    const Allocation* block = platform.Memory().Find(copy);
    UINT32 length = 0;
    // The length field sits at bytes 4 to 7, so 8 bytes must lie inside the allocation before it
    // is read. If the block is unknown, length stays 0 and the next test fails before it touches
    // the null block.
    if (block != nullptr && reinterpret_cast<uintptr_t>(copy) + 8 <= block->address + block->size) {
      std::memcpy(&length, static_cast<const uint8_t*>(copy) + 4, sizeof length);
    }
    // For a 0x24-byte block at 0x1000, a length of 0x24 ends at 0x1024 and is copied; 0x25 would
    // run past the block, so bytes stays empty.
    if (length >= 8 && reinterpret_cast<uintptr_t>(copy) + length <= block->address + block->size) {
      const uint8_t* bytes = static_cast<const uint8_t*>(copy);
      table.bytes.assign(bytes, bytes + length);
    }
    // Freed whether or not the bytes could be read, and the entry is still recorded with its
    // handle and versions.
    platform.BootServices()->FreePool(copy);
    registered_.push_back(std::move(table));
  }
}

FW_BOARD_COMPONENT(AcpiBoard)

}  // namespace fwp
