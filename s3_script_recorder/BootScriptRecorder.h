// Private records of the boot script recorder: one instance, one record per open table, one
// node per recorded entry. Each entry is kept already encoded in the script table format.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/BootScriptSave.h"

inline constexpr UINT32 BOOT_SCRIPT_INSTANCE_SIGNATURE = 0x73747373;  // "ssts"
inline constexpr UINT32 BOOT_SCRIPT_TABLE_SIGNATURE = 0x64707473;     // "stpd"
inline constexpr UINT32 BOOT_SCRIPT_ENTRY_SIGNATURE = 0x6E647373;     // "ssdn"

struct BootScriptInstance {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL Protocol;
  ListLink TableList;
};

struct BootScriptTable {
  UINT32 Signature;
  UINT16 TableName;
  UINT32 TotalLength;
  ListLink EntryList;
  ListLink Link;
};

struct BootScriptEntryNode {
  UINT32 Signature;
  UINT8* Entry;
  UINT32 EntryLength;
  ListLink Link;
};

// A closed table is the header, the entries and the end entry: TotalLength + 16 bytes.
inline constexpr UINT32 BOOT_SCRIPT_FRAME_LENGTH = sizeof(BOOT_SCRIPT_TABLE_HEADER) + sizeof(BOOT_SCRIPT_TERMINATE);
static_assert(BOOT_SCRIPT_FRAME_LENGTH == 16);
// The Length byte is the only size a consumer sees.
inline constexpr UINT32 BOOT_SCRIPT_MAX_ENTRY_LENGTH = 255;

inline BootScriptInstance* InstanceFromProtocol(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* protocol) {
  return RecordFromField<BootScriptInstance>(protocol, offsetof(BootScriptInstance, Protocol));
}
inline BootScriptTable* TableFromLink(ListLink* link) {
  return RecordFromField<BootScriptTable>(link, offsetof(BootScriptTable, Link));
}
inline BootScriptEntryNode* EntryFromLink(ListLink* link) {
  return RecordFromField<BootScriptEntryNode>(link, offsetof(BootScriptEntryNode, Link));
}

// The open table named `name`, or null.
BootScriptTable* FindTable(BootScriptInstance* instance, UINT16 name);

EFI_STATUS EFIAPI BootScriptWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...);
EFI_STATUS EFIAPI BootScriptCloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName,
                                       EFI_PHYSICAL_ADDRESS* Address);
