// The platform controller at I/O ports 0x2000 (data) and 0x2004 (command on write, status on
// read). Every byte waits for bit 1 of the status to clear before and after it is written.
#include "SouthBridgeInit.h"

// Bounded: a controller that never goes idle must not hang the boot.
EFI_STATUS PlatformCtlWaitIdle() {
  for (UINT32 poll = 0; poll < PLATFORM_CTL_IDLE_POLLS; ++poll) {
    if ((PortRead8(PLATFORM_CTL_COMMAND_PORT) & PLATFORM_CTL_STATUS_BUSY) == 0) return EFI_SUCCESS;
    TheBootServices->Stall(PLATFORM_CTL_POLL_INTERVAL_US);
  }
  return EFI_TIMEOUT;
}

namespace {
UINTN WriteWhenIdle(UINT16 port, UINT8 value) {
  if (EFI_ERROR(PlatformCtlWaitIdle())) return 1;
  PortWrite8(port, value);
  return EFI_ERROR(PlatformCtlWaitIdle()) ? 1 : 0;
}
}  // namespace

UINTN PlatformCtlWriteCommand(UINT8 command) { return WriteWhenIdle(PLATFORM_CTL_COMMAND_PORT, command); }

UINTN PlatformCtlWriteData(UINT8 data) { return WriteWhenIdle(PLATFORM_CTL_DATA_PORT, data); }

// The data byte belongs to the command: it is not sent when the command was not taken.
EFI_STATUS PlatformCtlCommand(BOOLEAN flag) {
  if (PlatformCtlWriteCommand(PLATFORM_CTL_COMMAND) != 0) return EFI_DEVICE_ERROR;
  if (PlatformCtlWriteData(flag ? 1 : 0) != 0) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}
