// Boot script records of SouthBridgeInit: memory writes into table 0, made through the recorder
// located at entry. A missing recorder drops the record; a failing one is not noticed.
#include "SouthBridgeInit.h"

EFI_STATUS S3RecordMemWrite(UINT16 tableName, EFI_BOOT_SCRIPT_WIDTH width, UINT64 address, UINTN count,
                            VOID* buffer) {
  if (TheBootScriptSave == nullptr) return EFI_NOT_FOUND;
  TheBootScriptSave->Write(TheBootScriptSave, tableName, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, width, address, count,
                           buffer);
  return EFI_SUCCESS;
}

void RecordConfigValue(PciLocation at, UINT16 reg, EFI_BOOT_SCRIPT_WIDTH width, UINT32 value) {
  RecordScratch = value;
  S3RecordMemWrite(EFI_ACPI_S3_RESUME_SCRIPT_TABLE, width, ConfigAddress(at, reg), 1, &RecordScratch);
}

void RecordConfig32(PciLocation at, UINT16 reg) {
  RecordConfigValue(at, reg, EfiBootScriptWidthUint32, ConfigRead32(at, reg));
}
