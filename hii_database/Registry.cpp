// The handle registry and the package records: NewPack, RemovePack, FindHandles, and the
// lookups the other members share (FindHandleEntry, ResolveStringPackage, StoredStringListSize).
#include "HiiDatabase.h"
#include "PackFormat.h"

HandleEntry* FindHandleEntry(HiiServiceInstance* instance, EFI_HII_HANDLE handle) {
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) {
    if (entry->Handle == handle) return entry;
  }
  return nullptr;
}

PackageRecord* HandleRecord(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE handle) {
  if (This == nullptr) return nullptr;
  HandleEntry* entry = FindHandleEntry(InstanceFromHii(This), handle);
  return entry != nullptr ? entry->Package : nullptr;
}

PackageRecord* PackageRecordAllocate(UINT64 ifrBytes, UINT64 stringBytes) {
  UINT64 total = sizeof(PackageRecord) + ifrBytes + stringBytes;
  if (total > kMaxDatabaseBytes) return nullptr;
  auto* record = static_cast<PackageRecord*>(PoolAllocateZeroed(static_cast<UINTN>(total)));
  if (record == nullptr) return nullptr;
  record->IfrBytes = static_cast<UINT32>(ifrBytes);
  record->StringBytes = static_cast<UINT32>(stringBytes);
  return record;
}

PackageRecord* PackageRecordDerive(const PackageRecord* old, UINT64 ifrBytes, UINT64 stringBytes) {
  PackageRecord* record = PackageRecordAllocate(ifrBytes, stringBytes);
  if (record == nullptr) return nullptr;
  record->Handle = old->Handle;
  record->PackageGuid = old->PackageGuid;
  MemoryCopy(record->HandlesCopy, old->HandlesCopy, sizeof(record->HandlesCopy));
  return record;
}

void PackageRecordReplace(HiiServiceInstance* instance, EFI_HII_HANDLE handle, PackageRecord* replacement) {
  HandleEntry* entry = FindHandleEntry(instance, handle);
  if (entry == nullptr) {  // cannot happen: the caller found the record through this registry
    TheBootServices->FreePool(replacement);
    return;
  }
  PackageRecord* old = entry->Package;
  entry->Package = replacement;
  if (old != nullptr) TheBootServices->FreePool(old);
}

UINT32 StoredStringListSize(const UINT8* list, UINT32 limit) {
  StringPackWalker walk(list, limit);
  while (walk.Current() != nullptr) walk.Next();
  return walk.Offset() + kStringListTerminatorBytes;
}

const EFI_IFR_FORM_SET* RecordFormSet(PackageRecord* record) {
  if (record->IfrBytes == 0) return nullptr;
  return FirstFormSet(record->Ifr());
}

PackageRecord* ResolveStringPackage(HiiServiceInstance* instance, PackageRecord* record, UINT32* stringCount) {
  const EFI_IFR_FORM_SET* formSet = RecordFormSet(record);
  if (formSet == nullptr) return record;
  EFI_GUID guid = formSet->Guid;
  if (record->StringBytes != 0 || GuidEqual(&guid, &record->PackageGuid)) return record;
  PackageRecord* result = record;
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) {
    const EFI_IFR_FORM_SET* other = RecordFormSet(entry->Package);
    if (other == nullptr) continue;
    EFI_GUID otherGuid = other->Guid;
    if (GuidEqual(&otherGuid, &record->PackageGuid)) {
      result = entry->Package;
      if (stringCount != nullptr) *stringCount = entry->StringCount;
    }
  }
  return result;
}

namespace {

// 1 + the largest handle registered; once that would pass 0xFFFF, the smallest free handle.
// 0 when every handle is taken.
EFI_HII_HANDLE NextHandle(HiiServiceInstance* instance) {
  UINT32 largest = 0;
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) {
    if (entry->Handle > largest) largest = entry->Handle;
  }
  if (largest < 0xFFFF) return static_cast<EFI_HII_HANDLE>(largest + 1);
  for (UINT32 candidate = 1; candidate <= 0xFFFF; ++candidate) {
    if (FindHandleEntry(instance, static_cast<EFI_HII_HANDLE>(candidate)) == nullptr) {
      return static_cast<EFI_HII_HANDLE>(candidate);
    }
  }
  return 0;
}

void WriteMadeUpIfr(UINT8* ifr, const EFI_GUID* guid) {
  WriteU32(ifr, kMadeUpIfrBytes);
  WriteU16(ifr + 4, EFI_HII_IFR);
  auto* formSet = reinterpret_cast<EFI_IFR_FORM_SET*>(ifr + sizeof(EFI_HII_IFR_PACK));
  formSet->Header.OpCode = EFI_IFR_FORM_SET_OP;
  formSet->Header.Length = sizeof(EFI_IFR_FORM_SET);
  formSet->Guid = *guid;
  formSet->FormSetTitle = 2;
  auto* end = reinterpret_cast<EFI_IFR_OP_HEADER*>(formSet + 1);
  end->OpCode = EFI_IFR_END_FORM_SET_OP;
  end->Length = sizeof(EFI_IFR_END_FORM_SET);
}

struct PackageSurvey {
  const UINT8* Strings = nullptr;  // the last string pack
  const UINT8* Ifr = nullptr;      // the last IFR pack
  UINT64 StringBytes = 0;          // the joined lists, one terminator
  UINT32 StringCount = 0;
  UINT32 Lists = 0;
};

// The first pass: every pack is checked before anything is changed, so a malformed package
// leaves the database exactly as it was.
EFI_STATUS SurveyPackages(EFI_HII_PACKAGES* packages, PackageSurvey* survey) {
  EFI_HII_PACK_HEADER** packs = HiiPackagePointers(packages);
  for (UINTN i = 0; i < packages->NumberOfPackages; ++i) {
    const UINT8* pack = reinterpret_cast<const UINT8*>(packs[i]);
    if (pack == nullptr || PackLength(pack) < sizeof(EFI_HII_PACK_HEADER)) return EFI_INVALID_PARAMETER;
    EFI_STATUS status = EFI_SUCCESS;
    switch (PackType(pack)) {
      case EFI_HII_FONT:
        status = ValidateFontPack(pack);
        break;
      case EFI_HII_STRING: {
        StringListInfo info;
        status = MeasureStringPackList(pack, &info);
        if (EFI_ERROR(status)) break;
        survey->StringBytes += info.Size - (survey->Lists != 0 ? kStringListTerminatorBytes : 0);
        if (survey->StringBytes > kMaxDatabaseBytes) return EFI_OUT_OF_RESOURCES;
        survey->StringCount += info.Count;
        ++survey->Lists;
        survey->Strings = pack;
        break;
      }
      case EFI_HII_IFR:
        status = ValidateIfrPack(pack);
        survey->Ifr = pack;
        break;
      case EFI_HII_KEYBOARD:
        status = ValidateKeyboardPack(pack);
        break;
      case EFI_HII_HANDLES:
        if (PackLength(pack) < sizeof(EFI_HII_HANDLE_PACK)) status = EFI_INVALID_PARAMETER;
        break;
      default:
        break;
    }
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

}  // namespace

// Registers a package. All packs are checked first; then the record and its entry are
// allocated; then the packs are taken in order (fonts and keyboard layouts into the glyph store,
// string lists joined into the record, the handles pack copied). A package that makes no record
// (fonts or keyboard layouts alone) gets no handle and leaves *Handle unwritten.
EFI_STATUS EFIAPI HiiNewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
  if (This == nullptr || Packages == nullptr || Packages->NumberOfPackages == 0) return EFI_INVALID_PARAMETER;
  HiiServiceInstance* instance = InstanceFromHii(This);

  PackageSurvey survey;
  EFI_STATUS status = SurveyPackages(Packages, &survey);
  if (EFI_ERROR(status)) return status;

  const EFI_GUID* guidId = Packages->GuidId;
  bool madeUpIfr = false;
  if (survey.Strings != nullptr && survey.Ifr == nullptr) {
    if (guidId == nullptr) return EFI_INVALID_PARAMETER;
    madeUpIfr = true;
  }
  if (survey.Ifr != nullptr && guidId != nullptr && survey.Strings != nullptr) {
    EFI_GUID formSetGuid = FirstFormSet(survey.Ifr)->Guid;
    if (!GuidEqual(&formSetGuid, guidId)) return EFI_INVALID_PARAMETER;
  }
  UINT32 ifrBytes = madeUpIfr ? kMadeUpIfrBytes : (survey.Ifr != nullptr ? PackLength(survey.Ifr) : 0);

  PackageRecord* record = nullptr;
  HandleEntry* entry = nullptr;
  if (ifrBytes + survey.StringBytes != 0) {
    if (Handle == nullptr) return EFI_INVALID_PARAMETER;
    EFI_HII_HANDLE handle = NextHandle(instance);
    if (handle == 0) return EFI_OUT_OF_RESOURCES;
    record = PackageRecordAllocate(ifrBytes, survey.StringBytes);
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    entry = static_cast<HandleEntry*>(PoolAllocateZeroed(sizeof(HandleEntry)));
    if (entry == nullptr) {
      TheBootServices->FreePool(record);
      return EFI_OUT_OF_RESOURCES;
    }
    record->Handle = handle;
    if (guidId != nullptr) record->PackageGuid = *guidId;
    if (madeUpIfr) {
      WriteMadeUpIfr(record->Ifr(), guidId);
    } else if (ifrBytes != 0) {
      MemoryCopy(record->Ifr(), survey.Ifr, ifrBytes);
    }
    entry->Package = record;
    entry->Handle = handle;
    entry->StringCount = survey.StringCount;
    entry->Next = nullptr;
    HandleEntry** tail = &instance->FirstHandleEntry;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = entry;
    *Handle = handle;
  }

  // The second pass cannot fail: every pack was checked above.
  EFI_HII_PACK_HEADER** packs = HiiPackagePointers(Packages);
  UINT32 stringOffset = 0;
  for (UINTN i = 0; i < Packages->NumberOfPackages; ++i) {
    const UINT8* pack = reinterpret_cast<const UINT8*>(packs[i]);
    switch (PackType(pack)) {
      case EFI_HII_FONT:
        MergeFontPack(instance->Glyphs, pack);
        break;
      case EFI_HII_STRING: {
        if (record == nullptr) break;
        StringListInfo info;
        MeasureStringPackList(pack, &info);
        if (stringOffset != 0) stringOffset -= kStringListTerminatorBytes;
        // The packs only: the record is zero-filled, so the terminator is already in place.
        MemoryCopy(record->Strings() + stringOffset, pack, info.Size - kStringListTerminatorBytes);
        stringOffset += info.Size;
        break;
      }
      case EFI_HII_KEYBOARD:
        MergeKeyboardPack(instance->Glyphs, pack);
        break;
      case EFI_HII_HANDLES:
        if (record != nullptr) MemoryCopy(record->HandlesCopy, pack, sizeof(record->HandlesCopy));
        break;
      default:
        break;
    }
  }
  return EFI_SUCCESS;
}

// Unregisters a handle: frees its record and entry. Its glyphs and keyboard layouts stay.
EFI_STATUS EFIAPI HiiRemovePack(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle) {
  if (This == nullptr || Handle == 0) return EFI_INVALID_PARAMETER;
  HiiServiceInstance* instance = InstanceFromHii(This);
  HandleEntry** link = &instance->FirstHandleEntry;
  while (*link != nullptr && (*link)->Handle != Handle) link = &(*link)->Next;
  HandleEntry* entry = *link;
  if (entry == nullptr) return EFI_INVALID_PARAMETER;
  *link = entry->Next;
  if (entry->Package != nullptr) TheBootServices->FreePool(entry->Package);
  TheBootServices->FreePool(entry);
  return EFI_SUCCESS;
}

// Lists the registered handles in registration order. *HandleBufferLength is in bytes.
EFI_STATUS EFIAPI HiiFindHandles(EFI_HII_PROTOCOL* This, UINT16* HandleBufferLength, EFI_HII_HANDLE* Handle) {
  if (This == nullptr || HandleBufferLength == nullptr) return EFI_INVALID_PARAMETER;
  HiiServiceInstance* instance = InstanceFromHii(This);
  UINT32 count = 0;
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) ++count;
  if (count == 0) {
    *HandleBufferLength = 0;
    return EFI_NOT_FOUND;
  }
  // More than 32767 handles cannot be described in a 16-bit byte count.
  if (2 * count > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  UINT16 needed = static_cast<UINT16>(2 * count);
  if (*HandleBufferLength < needed) {
    *HandleBufferLength = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 i = 0;
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) Handle[i++] = entry->Handle;
  *HandleBufferLength = needed;
  return EFI_SUCCESS;
}
