// The resources reserved behind every root hot-plug controller: no extra bus numbers, 16 MiB of
// memory, 16 MiB of prefetchable memory and 4 KiB of I/O, as ACPI QWORD descriptors.
#include "HotPlugInit.h"

namespace {

constexpr UINT64 kMemoryPadding = 0x1000000;  // 16 MiB
constexpr UINT64 kIoPadding = 0x1000;         // 4 KiB
constexpr UINT64 kMemoryGranularity = 32;

void PutDescriptor(UINT8* at, UINT8 resourceType, UINT8 specificFlags, UINT64 granularity, UINT64 rangeMax,
                   UINT64 length) {
  auto* d = reinterpret_cast<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(at);
  d->Desc = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
  d->Len = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3;
  d->ResType = resourceType;
  d->GenFlag = 0;
  d->SpecificFlag = specificFlags;
  d->AddrSpaceGranularity = granularity;
  d->AddrRangeMin = 0;
  d->AddrRangeMax = rangeMax;
  d->AddrTranslationOffset = 0;
  d->AddrLen = length;
}

}  // namespace

// A fresh pool buffer for every call; the caller frees it. The same answer for every controller.
EFI_STATUS EFIAPI HotPlugGetResourcePadding(EFI_PCI_HOT_PLUG_INIT_PROTOCOL* This,
                                            EFI_DEVICE_PATH_PROTOCOL* HpcDevicePath, UINT64 HpcPciAddress,
                                            EFI_HPC_STATE* HpcState, VOID** Padding,
                                            EFI_HPC_PADDING_ATTRIBUTES* Attributes) {
  VOID* buffer = PoolAllocateZeroed(HOT_PLUG_PADDING_SIZE);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;

  UINT8* at = static_cast<UINT8*>(buffer);
  constexpr UINTN step = sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
  PutDescriptor(at + 0 * step, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, 0);
  PutDescriptor(at + 1 * step, ACPI_ADDRESS_SPACE_TYPE_MEM, 0, kMemoryGranularity, 1, kMemoryPadding);
  PutDescriptor(at + 2 * step, ACPI_ADDRESS_SPACE_TYPE_MEM, EFI_ACPI_MEMORY_RESOURCE_SPECIFIC_FLAG_CACHEABLE_PREFETCHABLE,
                kMemoryGranularity, 1, kMemoryPadding);
  PutDescriptor(at + 3 * step, ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, 1, kIoPadding);
  auto* end = reinterpret_cast<EFI_ACPI_END_TAG_DESCRIPTOR*>(at + 4 * step);
  end->Desc = ACPI_END_TAG_DESCRIPTOR;
  end->Checksum = 0;

  *Padding = buffer;
  *Attributes = EfiPaddingPciBus;
  *HpcState = EFI_HPC_STATE_INITIALIZED | EFI_HPC_STATE_ENABLED;
  return EFI_SUCCESS;
}
