// The HOB list the test application hands to the drivers in place of an earlier boot phase's:
// the hand-off table, one system-memory resource descriptor per run of RAM in the memory map, the
// records checks add, and the end marker, laid out in one pool buffer.
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"

namespace target {
namespace {

constexpr UINTN kHobBufferSize = 8192;
constexpr UINT32 kHandoffVersion = 9;
constexpr UINT32 kBootWithFullConfiguration = 0;
// Present, initialized, tested; uncacheable, write-combining, write-through and write-back capable.
constexpr UINT32 kTestedMemoryAttributes = 0x07 | 0x100 | 0x200 | 0x400 | 0x800;
constexpr UINT64 kFirstMegabyte = 0x100000;

constinit UINT8* gHobs = nullptr;
constinit UINTN gHobsUsed = 0;  // bytes up to and including the end marker
constinit EFI_SYSTEM_TABLE* gSystemTable = nullptr;

EFI_HOB_HANDOFF_INFO_TABLE* Handoff() { return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(gHobs); }

void WriteEnd(UINTN at) {
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(gHobs + at);
  *end = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  gHobsUsed = at + sizeof(EFI_HOB_GENERIC_HEADER);
  Handoff()->EfiEndOfHobList = reinterpret_cast<UINTN>(end);
}

// Puts a record of `length` bytes (a multiple of 8) in place of the end marker; returns where.
UINT8* Append(UINTN length) {
  UINTN at = gHobsUsed - sizeof(EFI_HOB_GENERIC_HEADER);
  if (length > kHobBufferSize - sizeof(EFI_HOB_GENERIC_HEADER) - at) return nullptr;
  UINT8* record = gHobs + at;
  for (UINTN i = 0; i < length; ++i) record[i] = 0;
  WriteEnd(at + length);
  return record;
}

EFI_STATUS Reinstall() {
  return gSystemTable->BootServices->InstallConfigurationTable(&EFI_HOB_LIST_GUID, gHobs);
}

bool IsRam(UINT32 type) {
  switch (type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiConventionalMemory:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
      return true;
    default:
      return false;
  }
}

// One resource descriptor per run of adjacent RAM descriptors of the memory map. The map is
// read into pool memory, walked by its own descriptor size, and freed.
EFI_STATUS AddMemoryFromMap(EFI_BOOT_SERVICES* bs, EFI_PHYSICAL_ADDRESS* bottom, EFI_PHYSICAL_ADDRESS* top) {
  UINTN mapSize = 0;
  UINTN mapKey = 0;
  UINTN descriptorSize = 0;
  UINT32 descriptorVersion = 0;
  EFI_STATUS status = bs->GetMemoryMap(&mapSize, nullptr, &mapKey, &descriptorSize, &descriptorVersion);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  UINT8* map = nullptr;
  for (int attempt = 0; attempt < 4; ++attempt) {
    mapSize += 4 * (descriptorSize != 0 ? descriptorSize : sizeof(EFI_MEMORY_DESCRIPTOR));
    map = static_cast<UINT8*>(PoolAllocate(mapSize));
    if (map == nullptr) return EFI_OUT_OF_RESOURCES;
    status = bs->GetMemoryMap(&mapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map), &mapKey, &descriptorSize,
                              &descriptorVersion);
    if (status != EFI_BUFFER_TOO_SMALL) break;
    bs->FreePool(map);
    map = nullptr;
  }
  if (map == nullptr) return EFI_BUFFER_TOO_SMALL;
  if (EFI_ERROR(status) || descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    bs->FreePool(map);
    return EFI_ERROR(status) ? status : EFI_DEVICE_ERROR;
  }

  // The map is sorted by address on every implementation seen; runs are joined only when adjacent.
  EFI_PHYSICAL_ADDRESS runStart = 0;
  UINT64 runLength = 0;
  *bottom = ~0ull;
  *top = 0;
  status = EFI_SUCCESS;
  for (UINTN offset = 0; offset + descriptorSize <= mapSize && !EFI_ERROR(status); offset += descriptorSize) {
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map + offset);
    if (!IsRam(d->Type) || d->NumberOfPages == 0) continue;
    UINT64 length = d->NumberOfPages << EFI_PAGE_SHIFT;
    if (runLength != 0 && runStart + runLength == d->PhysicalStart) {
      runLength += length;
      continue;
    }
    if (runLength != 0) status = HobAddResource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedMemoryAttributes, runStart, runLength);
    runStart = d->PhysicalStart;
    runLength = length;
    if (d->PhysicalStart < *bottom) *bottom = d->PhysicalStart;
  }
  if (!EFI_ERROR(status) && runLength != 0) {
    status = HobAddResource(EFI_RESOURCE_SYSTEM_MEMORY, kTestedMemoryAttributes, runStart, runLength);
  }
  for (UINTN offset = 0; offset + descriptorSize <= mapSize; offset += descriptorSize) {
    const auto* d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR*>(map + offset);
    if (IsRam(d->Type) && d->PhysicalStart + (d->NumberOfPages << EFI_PAGE_SHIFT) > *top) {
      *top = d->PhysicalStart + (d->NumberOfPages << EFI_PAGE_SHIFT);
    }
  }
  bs->FreePool(map);
  return status;
}

}  // namespace

EFI_STATUS HobListInstall(EFI_SYSTEM_TABLE* systemTable) {
  gSystemTable = systemTable;
  gHobs = static_cast<UINT8*>(PoolAllocateZeroed(kHobBufferSize));
  if (gHobs == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* handoff = Handoff();
  handoff->Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  handoff->Version = kHandoffVersion;
  handoff->BootMode = kBootWithFullConfiguration;
  WriteEnd(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));

  EFI_PHYSICAL_ADDRESS bottom = 0;
  EFI_PHYSICAL_ADDRESS top = 0;
  EFI_STATUS status = AddMemoryFromMap(systemTable->BootServices, &bottom, &top);
  if (EFI_ERROR(status)) return status;
  // No memory is free for a later phase to hand on: the free range is empty, at the list's end.
  handoff->EfiMemoryBottom = bottom;
  handoff->EfiMemoryTop = top;
  handoff->EfiFreeMemoryBottom = reinterpret_cast<UINTN>(gHobs) + kHobBufferSize;
  handoff->EfiFreeMemoryTop = handoff->EfiFreeMemoryBottom;
  return Reinstall();
}

EFI_STATUS HobAddGuid(const EFI_GUID& name, const VOID* data, UINTN size) {
  if (gHobs == nullptr) return EFI_NOT_READY;
  if (size > 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE)) return EFI_INVALID_PARAMETER;
  UINTN length = (sizeof(EFI_HOB_GUID_TYPE) + size + 7) & ~static_cast<UINTN>(7);
  UINT8* record = Append(length);
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* header = reinterpret_cast<EFI_HOB_GUID_TYPE*>(record);
  header->Header = EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), 0};
  header->Name = name;
  if (size != 0) MemoryCopy(record + sizeof(EFI_HOB_GUID_TYPE), data, size);
  return Reinstall();
}

EFI_STATUS HobAddResource(UINT32 resourceType, UINT32 attributes, EFI_PHYSICAL_ADDRESS start, UINT64 length) {
  if (gHobs == nullptr) return EFI_NOT_READY;
  UINT8* record = Append(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  auto* resource = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(record);
  resource->Header =
      EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 0};
  resource->ResourceType = resourceType;
  resource->ResourceAttribute = attributes;
  resource->PhysicalStart = start;
  resource->ResourceLength = length;
  return Reinstall();
}

const VOID* HobList() { return gHobs; }
UINTN HobListSize() { return gHobsUsed; }

UINT64 HobMemoryTotal() {
  UINT64 total = kFirstMegabyte;
  for (UINTN at = 0; at + sizeof(EFI_HOB_GENERIC_HEADER) <= gHobsUsed;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(gHobs + at);
    if (header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && header->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      const auto* r = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(header);
      if (r->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && r->PhysicalStart >= kFirstMegabyte) total += r->ResourceLength;
    }
    at += header->HobLength;
  }
  return total;
}

}  // namespace target
