// S3Save: closes the resume boot script into ACPI NVS memory and writes the context record the
// resume code reads. It does its work once; later calls only close and discard table 0.
#include "AcpiS3Context.h"
#include "protocols/BootScriptSave.h"

namespace {

constexpr UINT32 kLowMemoryLimit = 0x100000;
constexpr UINTN kNvsAreaPages = ACPI_S3_NVS_AREA_SIZE / EFI_PAGE_SIZE;

EFI_STATUS AllocateNvsPages(UINTN pages, EFI_PHYSICAL_ADDRESS* base) {
  *base = 0xFFFFFFFF;
  if (EFI_ERROR(TheBootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, pages, base))) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS TotalMemoryLength(UINT64* total) {
  VOID* list = nullptr;
  EFI_STATUS status = ConfigTableLookup(&EFI_HOB_LIST_GUID, &list);
  if (EFI_ERROR(status)) return status;
  // The walk stays inside the list its hand-off table declares: a record shorter than its own
  // header, or running past the list's end, ends it as the end marker does. A resource
  // descriptor too short for its fields is not read.
  HobListSpan span;
  if (EFI_ERROR(HobListSpanOf(list, &span))) return EFI_NOT_FOUND;
  UINT64 sum = kLowMemoryLimit;
  for (UINTN at = span.Start; const EFI_HOB_GENERIC_HEADER* hob = HobListRecordAt(&span, at); at += hob->HobLength) {
    if (hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && hob->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      const auto* resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
      if (resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && resource->PhysicalStart >= kLowMemoryLimit) {
        sum += resource->ResourceLength;
      }
    }
  }
  *total = sum;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLegacyMemorySize(EFI_ACPI_S3_SAVE_PROTOCOL* This, UINTN* Size) {
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  *Size = ACPI_S3_LEGACY_MEMORY_SIZE;
  return EFI_SUCCESS;
}

// Closing table 0 takes the recorded entries out of the recorder for good, so everything that
// can fail without the closed image (the caller's block, the FACS, the HOB list, the work area)
// is settled first: a failure there leaves table 0 recorded and the record untouched, and a
// later call can still save the script. A failure after the close gives back the pages taken
// for this call; the closed image itself is kept for the next call when its copy cannot be
// allocated (entries recorded after that stay in the recorder's table 0 and, as after any
// successful save, are discarded by a later call).
EFI_STATUS EFIAPI S3Save(EFI_ACPI_S3_SAVE_PROTOCOL* This, VOID* LegacyMemoryAddress) {
  AcpiS3SaveInstance* instance = RecordFromField<AcpiS3SaveInstance>(This, offsetof(AcpiS3SaveInstance, Protocol));
  AcpiS3ContextRecord* record = nullptr;
  EFI_STATUS status = ReadContextRecordAddress(&record);
  if (EFI_ERROR(status)) return status;

  VOID* found = nullptr;
  if (EFI_ERROR(TheBootServices->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &found))) {
    return EFI_NOT_FOUND;
  }
  auto* bootScript = static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(found);
  EFI_PHYSICAL_ADDRESS imageAddress = 0;

  // Already done: what was recorded since is discarded.
  if (record->FacsBase != 0) {
    status = bootScript->CloseTable(bootScript, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &imageAddress);
    if (EFI_ERROR(status)) return status;
    TheBootServices->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(imageAddress)));
    return EFI_SUCCESS;
  }

  // A block the caller names must lie below 1 MB. Refused before anything is written, so that
  // the call can be made again with a proper block (once FacsBase is set, no call writes one).
  UINTN callersBlock = reinterpret_cast<UINTN>(LegacyMemoryAddress);
  if (LegacyMemoryAddress != nullptr && callersBlock > kLowMemoryLimit) return EFI_INVALID_PARAMETER;

  UINT32 facs = 0;
  status = FindFacs(&facs);
  if (EFI_ERROR(status)) return status;

  UINT64 total = 0;
  status = TotalMemoryLength(&total);
  if (EFI_ERROR(status)) return status;

  EFI_PHYSICAL_ADDRESS nvsArea = 0;
  status = AllocateNvsPages(kNvsAreaPages, &nvsArea);
  if (EFI_ERROR(status)) return status;

  auto* image = static_cast<UINT8*>(instance->KeptScriptImage);
  if (image == nullptr) {
    status = bootScript->CloseTable(bootScript, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &imageAddress);
    if (EFI_ERROR(status)) {
      TheBootServices->FreePages(nvsArea, kNvsAreaPages);
      return status;
    }
    image = reinterpret_cast<UINT8*>(static_cast<UINTN>(imageAddress));
  }
  UINT32 tableLength = reinterpret_cast<const BOOT_SCRIPT_TABLE_HEADER*>(image)->TableLength;
  EFI_PHYSICAL_ADDRESS script = 0;
  status = AllocateNvsPages((tableLength + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE, &script);
  if (EFI_ERROR(status)) {
    instance->KeptScriptImage = image;  // table 0 is gone from the recorder: the image is all there is
    TheBootServices->FreePages(nvsArea, kNvsAreaPages);
    return status;
  }
  TheBootServices->CopyMem(reinterpret_cast<VOID*>(static_cast<UINTN>(script)), image, tableLength);
  TheBootServices->FreePool(image);
  instance->KeptScriptImage = nullptr;

  record->NvsAreaBase = nvsArea;
  record->NvsAreaSize = ACPI_S3_NVS_AREA_SIZE;
  record->ScriptTableBase = static_cast<UINT32>(script);
  record->FacsBase = facs;
  record->TotalMemoryLength = total;

  if (LegacyMemoryAddress == nullptr) {
    UINT32 block = 0;
    status = AllocateLegacyBlock(ACPI_S3_LEGACY_MEMORY_SIZE, &block);
    if (EFI_ERROR(status)) return status;
    record->LowMemoryBase = block;
  } else {
    record->LowMemoryBase = callersBlock;
  }
  return EFI_SUCCESS;
}
