// Pic8259: owns the cascaded 8259A pair and produces EFI_LEGACY_8259_PROTOCOL. At entry it
// places IRQ 0-7 on vectors 0x68-0x6F and IRQ 8-15 on 0x70-0x77, masked and edge triggered, in
// protected mode. It stays resident and has no unload path.
#include "Pic8259.h"

constinit Pic8259Driver ThePic = {
    .Protocol =
        {
            .SetVectorBase = Legacy8259SetVectorBase,
            .GetMask = Legacy8259GetMask,
            .SetMask = Legacy8259SetMask,
            .SetMode = Legacy8259SetMode,
            .GetVector = Legacy8259GetVector,
            .EnableIrq = Legacy8259EnableIrq,
            .DisableIrq = Legacy8259DisableIrq,
            .GetInterruptLine = Legacy8259GetInterruptLine,
            .EndOfInterrupt = Legacy8259EndOfInterrupt,
        },
    .ProgrammedMasterBase = 0xFF,
    .ProgrammedSlaveBase = 0xFF,
    .CurrentMode = Efi8259ProtectedMode,
    .SavedProtectedMask = 0xFFFF,
    .SavedLegacyMask = 0xFFFF,
    .SavedProtectedEdgeLevel = 0x0000,
    .SavedLegacyEdgeLevel = 0x0000,
    .Handle = nullptr,
    .CpuIo = nullptr,
};

namespace {
constexpr UINT8 PIC_PROTECTED_MASTER_BASE = 0x68;
constexpr UINT8 PIC_PROTECTED_SLAVE_BASE = 0x70;
}  // namespace

// Without CPU I/O nothing is installed and no port is touched; a failed installation is
// returned as it is, also before any port access.
EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  VOID* cpuIo = nullptr;
  EFI_STATUS status = TheBootServices->LocateProtocol(&EFI_CPU_IO_PROTOCOL_GUID, nullptr, &cpuIo);
  if (EFI_ERROR(status)) return status;
  // A GUID installed with a null interface is a tag, not a usable CPU I/O protocol.
  if (cpuIo == nullptr) return EFI_NOT_FOUND;
  ThePic.CpuIo = static_cast<EFI_CPU_IO_PROTOCOL*>(cpuIo);

  status = TheBootServices->InstallProtocolInterface(&ThePic.Handle, &EFI_LEGACY_8259_PROTOCOL_GUID,
                                                     EFI_NATIVE_INTERFACE, &ThePic.Protocol);
  if (EFI_ERROR(status)) return status;

  // Both bases start as "never programmed", so both controllers are initialised here.
  Legacy8259SetVectorBase(&ThePic.Protocol, PIC_PROTECTED_MASTER_BASE, PIC_PROTECTED_SLAVE_BASE);
  WriteMaskAndEdgeLevel(ThePic.SavedProtectedMask, ThePic.SavedProtectedEdgeLevel);
  return EFI_SUCCESS;
}
