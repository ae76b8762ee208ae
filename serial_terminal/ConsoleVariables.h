// The console device variables "ConInDev", "ConOutDev" and "ErrOutDev": multi-instance device
// paths naming every console device. The serial terminal enters the four terminal paths of a
// controller when it binds it and takes them out again when it unbinds it.
#pragma once

#include "TerminalContext.h"

inline constexpr UINT32 CONSOLE_VARIABLE_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The variable's value in a pool buffer (the caller frees it), or null with *size 0 when it is
// absent or cannot be read.
VOID* GetVariableCopy(const CHAR16* name, const EFI_GUID* guid, UINTN* size);
// As GetVariableCopy, with the reason: EFI_NOT_FOUND only when the variable is absent;
// EFI_OUT_OF_RESOURCES when a buffer for it could not be allocated; the service's error else.
EFI_STATUS ReadVariableCopy(const CHAR16* name, const EFI_GUID* guid, VOID** value, UINTN* size);

// The controller's path with the kind's vendor node before its end. EFI_UNSUPPORTED for a kind
// that is none of the four, EFI_OUT_OF_RESOURCES when the pool is out; *path is null then.
EFI_STATUS BuildTerminalPath(UINT8 kind, const EFI_DEVICE_PATH_PROTOCOL* controllerPath,
                             EFI_DEVICE_PATH_PROTOCOL** path);

// Appends the controller's four terminal paths (in kind order) to the variable. A variable that
// exists but cannot be read, or that holds no well-formed path, is left as it is.
void AddConsoleInstances(const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* controllerPath);
// Removes the controller's terminal paths from the variable, keeping every other instance in
// order; deletes the variable when nothing else is left. When the terminal paths cannot be built
// or the instances to keep cannot be collected, the variable is left unchanged.
void RemoveConsoleInstances(const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* controllerPath);

inline constexpr CHAR16 CON_IN_DEV_NAME[] = u"ConInDev";
inline constexpr CHAR16 CON_OUT_DEV_NAME[] = u"ConOutDev";
inline constexpr CHAR16 ERR_OUT_DEV_NAME[] = u"ErrOutDev";
