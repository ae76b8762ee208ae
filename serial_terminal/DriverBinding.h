// The serial terminal's driver-model records: the driver binding and component name protocols
// installed on the image handle, and their members.
#pragma once

#include "TerminalContext.h"

extern EFI_DRIVER_BINDING_PROTOCOL TerminalDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL TerminalComponentName;

EFI_STATUS EFIAPI TerminalSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TerminalStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI TerminalStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

EFI_STATUS EFIAPI TerminalGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI TerminalGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                            EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName);

// The context of a child this driver made, found through the child's text output; null when the
// handle has no text output or its text output is not one of this driver's.
TerminalContext* TerminalOfChild(EFI_HANDLE child);
