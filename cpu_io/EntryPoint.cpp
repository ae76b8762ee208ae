// CpuIoRuntime: a runtime driver that produces EFI_CPU_IO_PROTOCOL, memory and port access for
// other drivers. The interface record lives in the runtime image for the life of the platform;
// its pointers are never converted for virtual addressing.
#include "CpuIo.h"

namespace {

constinit EFI_CPU_IO_PROTOCOL CpuIoInterface = {
    .Mem = {.Read = CpuMemRead, .Write = CpuMemWrite},
    .Io = {.Read = CpuIoRead, .Write = CpuIoWrite},
};

}  // namespace

// Installs the interface on a new handle and returns the installation's status. The image and
// system-table pointers are used here and not kept: the operations need neither.
EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_HANDLE handle = nullptr;
  return SystemTable->BootServices->InstallProtocolInterface(&handle, &EFI_CPU_IO_PROTOCOL_GUID,
                                                             EFI_NATIVE_INTERFACE, &CpuIoInterface);
}
