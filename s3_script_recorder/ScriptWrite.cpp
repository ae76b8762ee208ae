// Write: encodes one entry in the script table format and appends it to the named table,
// creating the table on first use.
#include <stdarg.h>

#include "BootScriptRecorder.h"

namespace {

// The low two bits of the width select the unit size, so the plain, FIFO and fill forms of a width
// share one result. EfiBootScriptWidthFillUint16 is 9: 9 & 3 is 1, which gives 2 bytes.
UINT32 UnitSize(UINT32 width) { return 1u << (width & 3); }

// Links an empty table at the tail of the instance's list. Names stay unique because
// BootScriptWrite calls this only after FindTable has found nothing. On a failed allocation the
// list is untouched.
BootScriptTable* CreateTable(BootScriptInstance* instance, UINT16 name) {
  auto* table = static_cast<BootScriptTable*>(PoolAllocateZeroed(sizeof(BootScriptTable)));
  if (table == nullptr) return nullptr;
  table->Signature = BOOT_SCRIPT_TABLE_SIGNATURE;
  table->TableName = name;
  // Counts entry bytes only; BootScriptCloseTable adds the header and end entry itself.
  table->TotalLength = 0;
  ListInitialize(&table->EntryList);
  ListInsertTail(&instance->TableList, &table->Link);
  return table;
}

// Fixed fields of the entry, prepared before the buffer exists; data follows them.
struct PendingEntry {
  // One member is in use per call, chosen by the opcode. Each starts with the opcode and length
  // fields, which is why BootScriptWrite can fill them through BOOT_SCRIPT_COMMON_HEADER whatever
  // the member.
  union {
    BOOT_SCRIPT_WRITE write;
    BOOT_SCRIPT_READ_WRITE readWrite;
    BOOT_SCRIPT_SMBUS_EXECUTE smbus;
    BOOT_SCRIPT_STALL stall;
    BOOT_SCRIPT_DISPATCH dispatch;
  } fixed;
  UINT32 fixedLength;
  // Points into the caller's memory and is read only when BootScriptWrite copies it.
  const VOID* data;   // copied after the fixed part
  UINT64 dataLength;
  const VOID* data2;  // read-modify-write: the mask, after the data
  UINT32 data2Length;
};

// The va_arg types and their order must match what callers pass, since each read decides where the
// next one starts. An opcode without a case would leave fixedLength unset, so the caller checks
// the range first.
void ReadArguments(UINT16 opCode, va_list args, PendingEntry* e) {
  e->data = nullptr;
  e->dataLength = 0;
  e->data2 = nullptr;
  e->data2Length = 0;
  switch (opCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      UINT32 width = va_arg(args, UINT32);
      UINT64 address = va_arg(args, UINT64);
      UINTN count = va_arg(args, UINTN);
      e->data = va_arg(args, VOID*);
      e->fixed.write.Width = width;
      e->fixed.write.Count = count;
      e->fixed.write.Address = address;
      e->fixedLength = sizeof(BOOT_SCRIPT_WRITE);
      // Widened before multiplying: 0x40000000 units of 4 bytes give 0x100000000 here, where
      // 32-bit arithmetic would wrap to 0 and pass the size limit.
      e->dataLength = static_cast<UINT64>(count) * UnitSize(width);
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: {
      UINT32 width = va_arg(args, UINT32);
      UINT64 address = va_arg(args, UINT64);
      e->data = va_arg(args, VOID*);
      e->data2 = va_arg(args, VOID*);
      e->fixed.readWrite.Width = width;
      e->fixed.readWrite.Address = address;
      e->fixedLength = sizeof(BOOT_SCRIPT_READ_WRITE);
      // These opcodes carry no count: one unit of data, then one unit of mask. At 64 bits that is
      // 15 + 8 + 8 = 31 bytes.
      e->dataLength = UnitSize(width);
      e->data2Length = UnitSize(width);
      break;
    }
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: {
      UINT32 slaveAddress = va_arg(args, UINT32);
      UINTN command = va_arg(args, UINTN);
      UINT32 operation = va_arg(args, UINT32);
      UINT32 pecCheck = va_arg(args, UINT32);  // a BOOLEAN promoted to 32 bits; its low byte counts
      UINTN* length = va_arg(args, UINTN*);
      e->data = va_arg(args, VOID*);
      // Keeps the low seven bits: 0xA3 is recorded as 0x23.
      e->fixed.smbus.SlaveAddress = slaveAddress & 0x7F;
      e->fixed.smbus.Command = command;
      e->fixed.smbus.Operation = operation;
      e->fixed.smbus.PecCheck = static_cast<UINT8>(pecCheck);
      e->fixed.smbus.DataLength = *length;
      e->fixedLength = sizeof(BOOT_SCRIPT_SMBUS_EXECUTE);
      e->dataLength = *length;
      break;
    }
    case EFI_BOOT_SCRIPT_STALL_OPCODE:
      e->fixed.stall.Duration = va_arg(args, UINTN);
      e->fixedLength = sizeof(BOOT_SCRIPT_STALL);
      break;
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
      e->fixed.dispatch.EntryPoint = va_arg(args, UINT64);
      e->fixedLength = sizeof(BOOT_SCRIPT_DISPATCH);
      break;
  }
}

}  // namespace

// Walks the circular list until it is back at the head. A closed table has been unlinked, so its
// name is reported as unknown again.
BootScriptTable* FindTable(BootScriptInstance* instance, UINT16 name) {
  for (ListLink* link = instance->TableList.Next; link != &instance->TableList; link = link->Next) {
    BootScriptTable* table = TableFromLink(link);
    if (table->TableName == name) return table;
  }
  return nullptr;
}

EFI_STATUS EFIAPI BootScriptWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...) {
  BootScriptInstance* instance = InstanceFromProtocol(This);
  BootScriptTable* table = FindTable(instance, TableName);
  if (table == nullptr) {
    table = CreateTable(instance, TableName);
    if (table == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // Comes after the table lookup, so a refused opcode still leaves its table open, and before
  // ReadArguments, which has no case for larger values.
  if (OpCode > EFI_BOOT_SCRIPT_DISPATCH_OPCODE) return EFI_INVALID_PARAMETER;

  PendingEntry pending;
  va_list args;
  // OpCode is a promoted UINT16: the cdecl argument slot after it is where the list begins.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(args, OpCode);
#pragma GCC diagnostic pop
  ReadArguments(OpCode, args, &pending);
  va_end(args);

  // The Length byte is the only size a consumer has: an entry that does not fit in it would
  // desynchronise every entry after it, so it is refused.
  UINT64 total = pending.fixedLength + pending.dataLength + pending.data2Length;
  if (total > BOOT_SCRIPT_MAX_ENTRY_LENGTH) return EFI_INVALID_PARAMETER;
  UINT32 length = static_cast<UINT32>(total);

  auto* entry = static_cast<UINT8*>(PoolAllocate(length));
  if (entry == nullptr) return EFI_OUT_OF_RESOURCES;
  // The header is completed in the pending copy, so the copy of the fixed part below carries it
  // into the entry.
  auto* common = reinterpret_cast<BOOT_SCRIPT_COMMON_HEADER*>(&pending.fixed);
  common->OpCode = OpCode;
  common->Length = static_cast<UINT8>(length);
  TheBootServices->CopyMem(entry, &pending.fixed, pending.fixedLength);
  // With a count of 0 the entry is its fixed part alone and the data pointer is not used.
  if (pending.dataLength != 0) {
    TheBootServices->CopyMem(entry + pending.fixedLength, pending.data, static_cast<UINTN>(pending.dataLength));
  }
  if (pending.data2Length != 0) {
    TheBootServices->CopyMem(entry + pending.fixedLength + pending.dataLength, pending.data2, pending.data2Length);
  }

  auto* node = static_cast<BootScriptEntryNode*>(PoolAllocate(sizeof(BootScriptEntryNode)));
  // The entry is not linked yet, so freeing its buffer is enough to leave the table as it was.
  if (node == nullptr) {
    TheBootServices->FreePool(entry);
    return EFI_OUT_OF_RESOURCES;
  }
  node->Signature = BOOT_SCRIPT_ENTRY_SIGNATURE;
  node->Entry = entry;
  node->EntryLength = reinterpret_cast<BOOT_SCRIPT_COMMON_HEADER*>(entry)->Length;
  ListInsertTail(&table->EntryList, &node->Link);
  // Must stay the exact sum of the linked entries: BootScriptCloseTable sizes the image from it
  // and copies without a further check.
  table->TotalLength += node->EntryLength;
  return EFI_SUCCESS;
}
