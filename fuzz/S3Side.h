// What S3Save needs, made once per process for the targets that call it: the legacy region and
// legacy BIOS stand-ins, the S3 context record and its variable, the boot script recorder with
// three writes in the S3 resume table, and AcpiS3Context started.
#pragma once

#include <memory>

#include "fuzz/FuzzHarness.h"
#include "platform/providers/acpi/LegacyBiosStandIn.h"
#include "platform/providers/acpi/LegacyRegionStandIn.h"
#include "platform/providers/acpi/S3ContextRecordProvider.h"
#include "protocols/AcpiS3Save.h"
#include "protocols/BootScriptSave.h"

namespace fwfuzz {

struct S3Side {
  std::unique_ptr<fwp::LegacyRegionStandIn> region;
  std::unique_ptr<fwp::LegacyBiosStandIn> bios;
  std::unique_ptr<fwp::S3ContextRecordProvider> record;
  EFI_ACPI_S3_SAVE_PROTOCOL* s3 = nullptr;
};

inline S3Side& S3() {
  static S3Side* side = [] {
    Host& host = fwfuzz::Host::Get();
    auto* s = new S3Side;
    s->region = std::make_unique<fwp::LegacyRegionStandIn>();
    s->region->Install(host.platform());
    s->bios = std::make_unique<fwp::LegacyBiosStandIn>(host.platform(), *s->region);
    s->record = std::make_unique<fwp::S3ContextRecordProvider>(host.platform());
    s->record->Install();
    s->bios->Install();
    host.Started("S3ScriptRecorder");
    auto* script = host.Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    for (UINT32 i = 0; i < 3; ++i) {
      UINT32 value = i;
      script->Write(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32,
                    UINT64{0xE00F8000u + 4 * i}, UINTN{1}, &value);
    }
    host.Started("AcpiS3Context");
    s->s3 = host.Locate<EFI_ACPI_S3_SAVE_PROTOCOL>(EFI_ACPI_S3_SAVE_PROTOCOL_GUID);
    if (s->s3 == nullptr) Finding("no S3 save protocol");
    return s;
  }();
  return *side;
}

}  // namespace fwfuzz
