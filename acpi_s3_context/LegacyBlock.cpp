// The block below 1 MB, obtained from the Compatibility16 code through the legacy BIOS's
// FarCall86, with the legacy region opened around the call. When no legacy BIOS is installed
// yet, one protocol notification waits for it and fills the record's LowMemoryBase later.
#include "AcpiS3Context.h"
#include "protocols/LegacyBios.h"
#include "protocols/LegacyRegion.h"

namespace {

// What the call needs from this platform's legacy BIOS implementation record.
struct Compatibility16Access {
  EFI_LEGACY_REGION_PROTOCOL* LegacyRegion;
  UINT16 CallSegment;
  UINT16 CallOffset;
};

Compatibility16Access ReadImplementationRecord(EFI_LEGACY_BIOS_PROTOCOL* legacyBios) {
  const UINT8* record = reinterpret_cast<const UINT8*>(legacyBios) - LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET;
  Compatibility16Access access;
  MemoryCopy(&access.LegacyRegion, record + LEGACY_BIOS_PRIVATE_LEGACY_REGION_OFFSET, sizeof access.LegacyRegion);
  MemoryCopy(&access.CallSegment, record + LEGACY_BIOS_PRIVATE_CALL_SEGMENT_OFFSET, sizeof access.CallSegment);
  MemoryCopy(&access.CallOffset, record + LEGACY_BIOS_PRIVATE_CALL_OFFSET_OFFSET, sizeof access.CallOffset);
  return access;
}

// Alignment for Legacy16GetTableAddress: bit 0 of DX, byte alignment.
constexpr UINT16 kByteAlignment = 0x0001;

}  // namespace

EFI_STATUS AllocateLegacyBlock(UINTN size, UINT32* address) {
  VOID* found = nullptr;
  EFI_STATUS status = TheBootServices->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, &found);
  if (EFI_ERROR(status)) {
    if (TheLegacyBiosWait.LegacyNotifyPending) return status;
    status = TheBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LegacyBiosArrivedNotify, nullptr,
                                          &TheLegacyBiosWait.LegacyNotifyEvent);
    if (EFI_ERROR(status)) return status;
    status = TheBootServices->RegisterProtocolNotify(&EFI_LEGACY_BIOS_PROTOCOL_GUID,
                                                     TheLegacyBiosWait.LegacyNotifyEvent,
                                                     &TheLegacyBiosWait.LegacyNotifyRegistration);
    if (EFI_ERROR(status)) {
      TheBootServices->CloseEvent(TheLegacyBiosWait.LegacyNotifyEvent);
      TheLegacyBiosWait.LegacyNotifyEvent = nullptr;
      return status;
    }
    TheLegacyBiosWait.LegacyNotifyPending = TRUE;
    return EFI_NOT_FOUND;
  }

  auto* legacyBios = static_cast<EFI_LEGACY_BIOS_PROTOCOL*>(found);
  Compatibility16Access access = ReadImplementationRecord(legacyBios);
  access.LegacyRegion->UnLock(access.LegacyRegion, LEGACY_BIOS_REGION_BASE, LEGACY_BIOS_REGION_LENGTH, nullptr);

  EFI_IA32_REGISTER_SET regs;
  TheBootServices->SetMem(&regs, sizeof regs, 0);
  regs.X.AX = Legacy16GetTableAddress;
  regs.X.BX = LEGACY16_REGION_ANY;
  regs.X.CX = static_cast<UINT16>(size);
  regs.X.DX = kByteAlignment;
  // FarCall86 returns TRUE when the call failed (carry set): DS:BX then names no block, and
  // taking it would hand the resume code address 0, the real-mode interrupt vectors. The status
  // the Compatibility16 code leaves in AX is not examined.
  BOOLEAN failed = legacyBios->FarCall86(legacyBios, access.CallSegment, access.CallOffset, &regs, nullptr, 0);
  if (!failed) *address = static_cast<UINT32>(regs.X.DS) * 16 + regs.X.BX;

  access.LegacyRegion->Lock(access.LegacyRegion, LEGACY_BIOS_REGION_BASE, LEGACY_BIOS_REGION_LENGTH, nullptr);
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Runs at TPL_CALLBACK whenever a legacy BIOS protocol is installed while the wait is pending.
VOID EFIAPI LegacyBiosArrivedNotify(EFI_EVENT Event, VOID* Context) {
  UINT32 block = 0;
  if (EFI_ERROR(AllocateLegacyBlock(ACPI_S3_LEGACY_MEMORY_SIZE, &block))) return;
  AcpiS3ContextRecord* record = nullptr;
  if (EFI_ERROR(ReadContextRecordAddress(&record))) return;
  record->LowMemoryBase = block;
  if (TheLegacyBiosWait.LegacyNotifyPending) {
    TheBootServices->CloseEvent(TheLegacyBiosWait.LegacyNotifyEvent);
    TheLegacyBiosWait.LegacyNotifyPending = FALSE;
  }
}
