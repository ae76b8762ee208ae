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

void RecordConfig32(PciLocation at, UINT16 reg) {
  RecordScratch = ConfigRead32(at, reg);
  S3RecordMemWrite(EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EfiBootScriptWidthUint32, ConfigAddress(at, reg), 1,
                   &RecordScratch);
}
