// A search of the HOB list that never leaves it. The list is outside data: its records are
// trusted only as far as their lengths keep them inside the span the hand-off table declares.
#include "MemoryConfigSaver.h"

EFI_STATUS HobFindGuidWithinList(const VOID* list, const EFI_GUID* guid, VOID** data, UINTN* size) {
  const auto* head = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  if (head->Header.HobType != EFI_HOB_TYPE_HANDOFF || head->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINTN start = reinterpret_cast<UINTN>(list);
  const UINT64 endAddress = head->EfiEndOfHobList;
  // The end record itself must be addressable, and the hand-off table must fit before it.
  if (endAddress > static_cast<UINT64>(~UINTN{0}) - sizeof(EFI_HOB_GENERIC_HEADER) ||
      endAddress < static_cast<UINT64>(start) + head->Header.HobLength) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINTN end = static_cast<UINTN>(endAddress);

  UINTN at = start;
  while (end - at >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    const auto* hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    if (hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return EFI_NOT_FOUND;
    if (hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || hob->HobLength > end - at) return EFI_NOT_FOUND;
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) return EFI_NOT_FOUND;
      const auto* record = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
      if (GuidEqual(&record->Name, guid)) {
        *data = reinterpret_cast<VOID*>(at + sizeof(EFI_HOB_GUID_TYPE));
        *size = hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
        return EFI_SUCCESS;
      }
    }
    at += hob->HobLength;
  }
  return EFI_NOT_FOUND;
}
