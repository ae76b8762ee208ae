// Walks of the HOB list. The list is outside data: a record whose HobLength cannot even hold its
// own header would stall the walk, and one whose HobLength is not a multiple of 8 would put the
// next header at a misaligned address (every HOB is a multiple of 8 bytes long); either ends
// the walk like the end marker does, so no header is read past it.
#include "lib/DriverSupportLib.h"

namespace {

constexpr UINTN kHobAlignment = 8;

const EFI_HOB_GENERIC_HEADER* Header(const VOID* hob) { return static_cast<const EFI_HOB_GENERIC_HEADER*>(hob); }

bool EndsWalk(const EFI_HOB_GENERIC_HEADER* hob) {
  return hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) ||
         hob->HobLength % kHobAlignment != 0;
}

const EFI_HOB_GENERIC_HEADER* Next(const EFI_HOB_GENERIC_HEADER* hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(hob) + hob->HobLength);
}

}  // namespace

VOID* HobNextOfType(UINT16 type, const VOID* start) {
  if (start == nullptr) return nullptr;
  const EFI_HOB_GENERIC_HEADER* hob = Header(start);
  while (!EndsWalk(hob) && hob->HobType != type) hob = Next(hob);
  if (EndsWalk(hob)) return const_cast<VOID*>(start);
  return const_cast<EFI_HOB_GENERIC_HEADER*>(hob);
}

EFI_STATUS HobNextGuid(VOID** cursor, const EFI_GUID* guid, VOID** data, UINTN* size) {
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  for (;;) {
    const EFI_HOB_GENERIC_HEADER* at = Header(*cursor);
    if (EndsWalk(at)) return EFI_NOT_FOUND;
    const EFI_HOB_GENERIC_HEADER* hob = Header(HobNextOfType(EFI_HOB_TYPE_GUID_EXTENSION, at));
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION) {
      // No GUID record before the end: leave the cursor on the end of the walk.
      while (!EndsWalk(at)) at = Next(at);
      *cursor = const_cast<EFI_HOB_GENERIC_HEADER*>(at);
      return EFI_NOT_FOUND;
    }
    if (hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
      // Too short to carry its name: malformed, and the walk cannot safely go on past it.
      *cursor = const_cast<EFI_HOB_GENERIC_HEADER*>(hob);
      return EFI_NOT_FOUND;
    }
    *cursor = const_cast<EFI_HOB_GENERIC_HEADER*>(Next(hob));
    const EFI_HOB_GUID_TYPE* record = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
    if (GuidEqual(&record->Name, guid)) {
      *data = const_cast<UINT8*>(reinterpret_cast<const UINT8*>(hob) + sizeof(EFI_HOB_GUID_TYPE));
      if (size != nullptr) *size = hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS HobListSpanOf(const VOID* list, HobListSpan* span) {
  if (reinterpret_cast<UINTN>(list) % kHobAlignment != 0) return EFI_VOLUME_CORRUPTED;
  const auto* head = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  if (head->Header.HobType != EFI_HOB_TYPE_HANDOFF || head->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) ||
      head->Header.HobLength % kHobAlignment != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINTN start = reinterpret_cast<UINTN>(list);
  const UINT64 end = head->EfiEndOfHobList;
  // The end record itself must be addressable, and the hand-off table must fit before it.
  if (end > static_cast<UINT64>(~UINTN{0}) - sizeof(EFI_HOB_GENERIC_HEADER) ||
      end < static_cast<UINT64>(start) + head->Header.HobLength || end % kHobAlignment != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  span->Start = start;
  span->End = static_cast<UINTN>(end);
  return EFI_SUCCESS;
}

const EFI_HOB_GENERIC_HEADER* HobListRecordAt(const HobListSpan* span, UINTN at) {
  if (at % kHobAlignment != 0 || at < span->Start || at > span->End || span->End - at < sizeof(EFI_HOB_GENERIC_HEADER)) return nullptr;
  const EFI_HOB_GENERIC_HEADER* hob = Header(reinterpret_cast<const VOID*>(at));
  if (EndsWalk(hob) || hob->HobLength > span->End - at) return nullptr;
  return hob;
}
