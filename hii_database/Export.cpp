// ExportDatabase: the registered packages as one flat image for other firmware. Each handle
// becomes a data table: its header, a device path pack, the variable packs of the variables its
// IFR declares (read now, through the form callback interface or GetVariable), the IFR pack and
// the string pack list as stored.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

constexpr UINT32 kDevicePathPackBytes = 10;
constexpr UINT32 kDataTableFixedBytes = sizeof(EFI_HII_DATA_TABLE) + kDevicePathPackBytes;  // 56
constexpr UINT32 kVariableTerminatorBytes = sizeof(EFI_HII_VARIABLE_PACK);                  // 28
constexpr UINT32 kSetupPackFixedBytes = sizeof(EFI_HII_VARIABLE_PACK) + sizeof(u"Setup");    // 40
static_assert(kDataTableFixedBytes == 56 && kSetupPackFixedBytes == 40);

bool Exported(const HandleEntry* entry, EFI_HII_HANDLE handle) {
  return entry->Package != nullptr && (handle == 0 || entry->Handle == handle);
}

// The room counted for a record's variable packs: every form set and variable store is counted,
// also those that end up writing no pack (their bytes stay 0 at the end of the buffer).
UINT64 VariableRoom(PackageRecord* record) {
  if (record->IfrBytes == 0) return 0;
  UINT64 room = 0;
  bool any = false;
  for (IfrWalker walk(record->Ifr()); walk.Current() != nullptr; walk.Next()) {
    if (walk.OpCode() == EFI_IFR_FORM_SET_OP) {
      room += kSetupPackFixedBytes + reinterpret_cast<const EFI_IFR_FORM_SET*>(walk.Current())->NvDataSize;
      any = true;
    } else if (walk.OpCode() == EFI_IFR_VARSTORE_OP) {
      const auto* store = reinterpret_cast<const EFI_IFR_VARSTORE*>(walk.Current());
      room += sizeof(EFI_HII_VARIABLE_PACK) + store->Size + 2 * (store->Header.Length - sizeof(EFI_IFR_VARSTORE));
      any = true;
    }
  }
  return any ? room + kVariableTerminatorBytes : 0;
}

// Writes one variable pack at `out`: the header, the name, and the data read with the data size
// preset to `dataSize` (an unreadable variable leaves the zeros of the cleared buffer).
UINT32 WriteVariablePack(UINT8* out, EFI_FORM_CALLBACK_PROTOCOL* callback, const EFI_GUID* guid, UINT16 id,
                         CHAR16* name, UINT32 nameChars, UINT32 dataSize) {
  UINT8* data = WriteVariablePackHeader(out, guid, id, name, nameChars, dataSize);
  UINTN size = dataSize;
  EFI_GUID vendor = *guid;
  if (callback != nullptr && callback->NvRead != nullptr) {
    callback->NvRead(callback, name, &vendor, nullptr, &size, data);
  } else {
    TheRuntimeServices->GetVariable(name, &vendor, nullptr, &size, data);
  }
  return static_cast<UINT32>(data - out) + dataSize;
}

// Writes the variable packs of a record at `out` and returns their bytes (0 when none).
UINT32 WriteVariablePacks(PackageRecord* record, UINT8* out, UINT32* packs) {
  *packs = 0;
  if (record->IfrBytes == 0) return 0;
  UINT32 offset = 0;
  EFI_FORM_CALLBACK_PROTOCOL* callback = nullptr;
  CHAR16 name[kMaxVariableNameChars];
  for (IfrWalker walk(record->Ifr()); walk.Current() != nullptr; walk.Next()) {
    if (walk.OpCode() == EFI_IFR_FORM_SET_OP) {
      const auto* formSet = reinterpret_cast<const EFI_IFR_FORM_SET*>(walk.Current());
      if (formSet->CallbackHandle != 0) callback = FormCallbackLookup(formSet->CallbackHandle);
      if (formSet->NvDataSize == 0) continue;
      WideStrCopy(name, u"Setup");
      EFI_GUID guid = formSet->Guid;
      offset += WriteVariablePack(out + offset, callback, &guid, 0, name, 5, formSet->NvDataSize);
      ++*packs;
    } else if (walk.OpCode() == EFI_IFR_VARSTORE_OP) {
      const auto* store = reinterpret_cast<const EFI_IFR_VARSTORE*>(walk.Current());
      if (store->Size == 0) continue;
      // Every byte after the fixed fields is widened, the name's 0 being the last of them.
      const UINT8* bytes = walk.Current() + sizeof(EFI_IFR_VARSTORE);
      UINT32 chars = store->Header.Length - sizeof(EFI_IFR_VARSTORE) - 1;
      // A 0 lies among them (the store was checked), so the reads below see a terminated name.
      for (UINT32 i = 0; i <= chars; ++i) name[i] = bytes[i];
      EFI_GUID guid = store->Guid;
      offset += WriteVariablePack(out + offset, callback, &guid, store->VarId, name, chars, store->Size);
      ++*packs;
    }
  }
  if (*packs == 0) return 0;
  auto* terminator = reinterpret_cast<EFI_HII_PACK_HEADER*>(out + offset);
  terminator->Length = kVariableTerminatorBytes;
  terminator->Type = EFI_HII_VARIABLE;
  return offset + kVariableTerminatorBytes;
}

// Writes the data table of one record at `out` and returns its DataTableSize.
UINT32 WriteDataTable(PackageRecord* record, UINT8* out) {
  auto* table = reinterpret_cast<EFI_HII_DATA_TABLE*>(out);
  table->HiiHandle = record->Handle;
  table->PackageGuid = record->PackageGuid;
  table->DevicePathOffset = sizeof(EFI_HII_DATA_TABLE);
  UINT8* devicePath = out + sizeof(EFI_HII_DATA_TABLE);
  WriteU32(devicePath, kDevicePathPackBytes);
  WriteU16(devicePath + 4, EFI_HII_DEVICE_PATH);
  devicePath[6] = 0xFF;
  devicePath[7] = 0xFF;
  devicePath[8] = 0x00;
  devicePath[9] = 0x00;

  UINT32 offset = kDataTableFixedBytes;
  UINT32 packs = 0;
  UINT32 variableBytes = WriteVariablePacks(record, out + offset, &packs);
  if (packs != 0) table->VariableDataOffset = kDataTableFixedBytes;
  table->NumberOfVariableData = packs;
  offset += variableBytes;
  if (record->IfrBytes != 0) {
    table->IfrDataOffset = offset;
    MemoryCopy(out + offset, record->Ifr(), record->IfrBytes);
    offset += record->IfrBytes;
  }
  if (record->StringBytes != 0) {
    table->StringDataOffset = offset;
    MemoryCopy(out + offset, record->Strings(), record->StringBytes);
    UINT32 languages = 0;
    for (StringPackWalker walk(record->Strings(), record->StringBytes); walk.Current() != nullptr; walk.Next()) {
      ++languages;
    }
    table->NumberOfLanguages = languages;
    offset += record->StringBytes;
  }
  table->DataTableSize = offset;
  return offset;
}

}  // namespace

// Handle 0 exports every handle; an unknown handle gives a bare 18-byte header with a count of 0.
// EFI_BUFFER_TOO_SMALL sets *BufferSize to the bytes needed; on success it is left as it was.
EFI_STATUS EFIAPI HiiExportDatabase(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize, VOID* Buffer) {
  if (This == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  HiiServiceInstance* instance = InstanceFromHii(This);

  UINT64 required = sizeof(EFI_HII_EXPORT_TABLE);
  UINT16 tables = 0;
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) {
    if (!Exported(entry, Handle)) continue;
    ++tables;
    PackageRecord* record = entry->Package;
    required += kDataTableFixedBytes + record->IfrBytes + record->StringBytes + VariableRoom(record);
    if (required > kMaxDatabaseBytes) return EFI_OUT_OF_RESOURCES;
  }
  if (*BufferSize < required) {
    *BufferSize = static_cast<UINTN>(required);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;

  UINT8* out = static_cast<UINT8*>(Buffer);
  TheBootServices->SetMem(out, *BufferSize, 0);
  auto* header = reinterpret_cast<EFI_HII_EXPORT_TABLE*>(out);
  header->NumberOfHiiDataTables = tables;
  header->Revision = EFI_HII_PROTOCOL_GUID;
  UINT32 offset = sizeof(EFI_HII_EXPORT_TABLE);
  for (HandleEntry* entry = instance->FirstHandleEntry; entry != nullptr; entry = entry->Next) {
    if (Exported(entry, Handle)) offset += WriteDataTable(entry->Package, out + offset);
  }
  return EFI_SUCCESS;
}
