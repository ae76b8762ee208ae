// A search of the HOB list that never leaves it. The list is outside data: its records are
// trusted only as far as their lengths keep them inside the span the hand-off table declares.
#include "MemoryConfigSaver.h"

EFI_STATUS HobFindGuidWithinList(const VOID* list, const EFI_GUID* guid, VOID** data, UINTN* size) {
  HobListSpan span;
  EFI_STATUS status = HobListSpanOf(list, &span);
  if (EFI_ERROR(status)) return status;
  for (UINTN at = span.Start; const EFI_HOB_GENERIC_HEADER* hob = HobListRecordAt(&span, at); at += hob->HobLength) {
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION) continue;
    if (hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) return EFI_NOT_FOUND;
    const auto* record = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
    if (GuidEqual(&record->Name, guid)) {
      *data = reinterpret_cast<VOID*>(at + sizeof(EFI_HOB_GUID_TYPE));
      *size = hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
