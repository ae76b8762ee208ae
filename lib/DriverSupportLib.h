// The driver support library: environment, pool, memory and string helpers, lists, the TPL lock,
// configuration-table and HOB lookups, and the port I/O primitives. Every driver image links its
// own copy; every call to the platform goes through the table pointers stored by LibInitialize.
#pragma once

#include "efi/DxeServices.h"
#include "efi/Efi.h"
#include "efi/Hob.h"
#include "lib/HardwareAccess.h"

// ---- environment (one set per image, written only by LibInitialize) ----
extern EFI_SYSTEM_TABLE* TheSystemTable;
extern EFI_BOOT_SERVICES* TheBootServices;
extern EFI_RUNTIME_SERVICES* TheRuntimeServices;
extern EFI_DXE_SERVICES* TheDxeServices;

EFI_STATUS LibInitialize(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
// LibInitialize, then the DXE services table from the configuration table (null when absent).
void LibInitializeWithDxeServices(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);

// ---- identity and memory ----
BOOLEAN GuidEqual(const EFI_GUID* a, const EFI_GUID* b);
// Pool memory of type EfiBootServicesData; null on failure. The caller frees it with FreePool.
VOID* PoolAllocate(UINTN size);
VOID* PoolAllocateZeroed(UINTN size);
VOID* PoolAllocateCopy(UINTN size, const VOID* source);
// Copies length bytes; correct for overlapping ranges.
void MemoryCopy(VOID* destination, const VOID* source, UINTN length);
// 0 when equal; otherwise (INT8)a[i] - (INT8)b[i] at the first difference.
INTN MemoryCompare(const VOID* a, const VOID* b, UINTN length);

// ---- NUL-terminated CHAR16 strings ----
UINTN WideStrLength(const CHAR16* s);
UINTN WideStrSize(const CHAR16* s);
CHAR16* WideStrCopy(CHAR16* destination, const CHAR16* source);
CHAR16* WideStrAppend(CHAR16* destination, const CHAR16* source);

// ---- circular doubly linked lists ----
struct ListLink {
  ListLink* Next;
  ListLink* Prev;
};
static_assert(sizeof(ListLink) == 8);

ListLink* ListInitialize(ListLink* head);
ListLink* ListInsertTail(ListLink* head, ListLink* entry);
void ListRemove(ListLink* entry);
inline bool ListIsEmpty(const ListLink* head) { return head->Next == head; }

// Finds the record that embeds `field` at byte offset `fieldOffset` (use offsetof).
template <typename Record, typename Field>
inline Record* RecordFromField(Field* field, size_t fieldOffset) {
  return reinterpret_cast<Record*>(reinterpret_cast<UINT8*>(field) - fieldOffset);
}

// ---- the task-priority lock ----
struct TplLock {
  EFI_TPL Tpl;
  EFI_TPL SavedTpl;
  UINT32 HoldCount;
};
static_assert(sizeof(TplLock) == 12);

TplLock* TplLockInitialize(TplLock* lock, EFI_TPL tpl);
// EFI_ACCESS_DENIED when already held (no nesting); otherwise raises to the lock's TPL.
EFI_STATUS TplLockAcquire(TplLock* lock);
void TplLockRelease(TplLock* lock);

// ---- platform lookups ----
EFI_STATUS ConfigTableLookup(const EFI_GUID* guid, VOID** table);
// The next record of `type` from `start` (start itself included); `start` when there is none.
// A record shorter than its own header, or whose length is not a multiple of 8, ends the walk,
// as the end marker would.
VOID* HobNextOfType(UINT16 type, const VOID* start);
// The data of the next GUID-extension record named `guid`; advances *cursor past it.
EFI_STATUS HobNextGuid(VOID** cursor, const EFI_GUID* guid, VOID** data, UINTN* size);

// A HOB list as the hand-off table at its head bounds it: the records from Start up to End, the
// address of the end record (EfiEndOfHobList). Walks over outside data use it to stay inside the
// list even when a record's HobLength says otherwise.
struct HobListSpan {
  UINTN Start;
  UINTN End;
};
// EFI_VOLUME_CORRUPTED when `list` is not 8-byte aligned or does not start with a hand-off table
// whose end address is 8-byte aligned, lies at or after the table itself and leaves room for
// the end record.
EFI_STATUS HobListSpanOf(const VOID* list, HobListSpan* span);
// The record at `at` when the walk can use it: it lies wholly inside the span and is not the end
// record. Null where the walk ends: at the end record, or at a record shorter than its header,
// not a multiple of 8 bytes long, or running past the span's end.
const EFI_HOB_GENERIC_HEADER* HobListRecordAt(const HobListSpan* span, UINTN at);
