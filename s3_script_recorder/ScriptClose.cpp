// CloseTable: joins a table's entries into one script image (header, entries, end entry),
// hands it to the caller and forgets the table.
#include "BootScriptRecorder.h"

EFI_STATUS EFIAPI BootScriptCloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName,
                                       EFI_PHYSICAL_ADDRESS* Address) {
  BootScriptInstance* instance = InstanceFromProtocol(This);
  BootScriptTable* table = FindTable(instance, TableName);
  if (table == nullptr) return EFI_NOT_FOUND;

  UINT32 tableLength = table->TotalLength + BOOT_SCRIPT_FRAME_LENGTH;
  auto* image = static_cast<UINT8*>(PoolAllocate(tableLength));
  if (image == nullptr) return EFI_OUT_OF_RESOURCES;
  *Address = reinterpret_cast<UINTN>(image);

  // The reserved header bytes keep whatever the allocation held; consumers do not read them.
  auto* header = reinterpret_cast<BOOT_SCRIPT_TABLE_HEADER*>(image);
  header->OpCode = SCRIPT_HEADER_OPCODE;
  header->Length = sizeof(BOOT_SCRIPT_TABLE_HEADER);
  header->TableLength = tableLength;

  UINT8* cursor = image + sizeof(BOOT_SCRIPT_TABLE_HEADER);
  ListLink* link = table->EntryList.Next;
  while (link != &table->EntryList) {
    ListLink* next = link->Next;
    BootScriptEntryNode* node = EntryFromLink(link);
    TheBootServices->CopyMem(cursor, node->Entry, node->EntryLength);
    cursor += node->EntryLength;
    TheBootServices->FreePool(node->Entry);
    ListRemove(link);
    TheBootServices->FreePool(node);
    link = next;
  }

  auto* end = reinterpret_cast<BOOT_SCRIPT_TERMINATE*>(cursor);
  end->OpCode = SCRIPT_END_OPCODE;
  end->Length = sizeof(BOOT_SCRIPT_TERMINATE);

  ListRemove(&table->Link);
  TheBootServices->FreePool(table);
  return EFI_SUCCESS;
}
