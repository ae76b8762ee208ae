// Upkeep of the console device variables: the four terminal paths of a controller go in when the
// controller is first bound and come out when it is unbound. Other consoles' instances are never
// lost: a variable that cannot be read, or whose new value cannot be built whole, is left as it
// is.
#include "ConsoleVariables.h"

#include "DevicePathHelpers.h"
#include "efi/GlobalVariable.h"

EFI_STATUS ReadVariableCopy(const CHAR16* name, const EFI_GUID* guid, VOID** value, UINTN* size) {
  *value = nullptr;
  *size = 0;
  UINTN needed = 1;
  VOID* buffer = PoolAllocate(1);
  if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_STATUS status = TheRuntimeServices->GetVariable(name, guid, nullptr, &needed, buffer);
  if (status == EFI_BUFFER_TOO_SMALL) {
    TheBootServices->FreePool(buffer);
    buffer = PoolAllocate(needed);
    if (buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    status = TheRuntimeServices->GetVariable(name, guid, nullptr, &needed, buffer);
  }
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(buffer);
    return status;
  }
  *value = buffer;
  *size = needed;
  return EFI_SUCCESS;
}

VOID* GetVariableCopy(const CHAR16* name, const EFI_GUID* guid, UINTN* size) {
  VOID* value = nullptr;
  UINTN valueSize = 0;
  ReadVariableCopy(name, guid, &value, &valueSize);
  if (size != nullptr) *size = valueSize;
  return value;
}

EFI_STATUS BuildTerminalPath(UINT8 kind, const EFI_DEVICE_PATH_PROTOCOL* controllerPath,
                             EFI_DEVICE_PATH_PROTOCOL** path) {
  *path = nullptr;
  const EFI_GUID* guid = TerminalKindGuid(kind);
  if (guid == nullptr) return EFI_UNSUPPORTED;
  VENDOR_DEVICE_PATH node;
  node.Header.Type = MESSAGING_DEVICE_PATH;
  node.Header.SubType = MSG_VENDOR_DP;
  node.Header.Length[0] = static_cast<UINT8>(TERMINAL_VENDOR_NODE_LENGTH);
  node.Header.Length[1] = static_cast<UINT8>(TERMINAL_VENDOR_NODE_LENGTH >> 8);
  node.Guid = *guid;
  *path = AppendPathNode(controllerPath, &node.Header);
  return *path == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

namespace {

// The variable's value when it is absent (null, EFI_SUCCESS) or readable and well formed (its
// path, EFI_SUCCESS); any other outcome is an error and no value.
EFI_STATUS ReadConsoleVariable(const CHAR16* name, EFI_DEVICE_PATH_PROTOCOL** value) {
  *value = nullptr;
  VOID* buffer = nullptr;
  UINTN size = 0;
  EFI_STATUS status = ReadVariableCopy(name, &EFI_GLOBAL_VARIABLE, &buffer, &size);
  if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
  if (EFI_ERROR(status)) return status;
  if (BoundedPathSize(buffer, size) == 0) {
    TheBootServices->FreePool(buffer);
    return EFI_VOLUME_CORRUPTED;
  }
  *value = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
  return EFI_SUCCESS;
}

void WriteConsoleVariable(const CHAR16* name, EFI_DEVICE_PATH_PROTOCOL* value) {
  TheRuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, CONSOLE_VARIABLE_ATTRIBUTES, LibDevicePathSize(value),
                                  value);
}

bool SamePath(const EFI_DEVICE_PATH_PROTOCOL* a, UINTN sizeA, const EFI_DEVICE_PATH_PROTOCOL* b) {
  return LibDevicePathSize(b) == sizeA && MemoryCompare(a, b, sizeA) == 0;
}

}  // namespace

void AddConsoleInstances(const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* controllerPath) {
  EFI_DEVICE_PATH_PROTOCOL* value = nullptr;
  if (EFI_ERROR(ReadConsoleVariable(name, &value))) return;
  bool added = false;
  for (UINT8 kind = 0; kind < TERMINAL_KIND_COUNT; ++kind) {
    EFI_DEVICE_PATH_PROTOCOL* terminalPath = nullptr;
    if (EFI_ERROR(BuildTerminalPath(kind, controllerPath, &terminalPath))) continue;
    EFI_DEVICE_PATH_PROTOCOL* grown = AppendPathInstance(value, terminalPath);
    TheBootServices->FreePool(terminalPath);
    // A value that cannot grow keeps what it holds; this kind is left out.
    if (grown == nullptr) continue;
    if (value != nullptr) TheBootServices->FreePool(value);
    value = grown;
    added = true;
  }
  if (added) WriteConsoleVariable(name, value);
  if (value != nullptr) TheBootServices->FreePool(value);
}

void RemoveConsoleInstances(const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* controllerPath) {
  // Without all four terminal paths no instance can be told to be ours or not.
  EFI_DEVICE_PATH_PROTOCOL* terminalPaths[TERMINAL_KIND_COUNT] = {};
  bool built = true;
  for (UINT8 kind = 0; kind < TERMINAL_KIND_COUNT; ++kind) {
    if (EFI_ERROR(BuildTerminalPath(kind, controllerPath, &terminalPaths[kind]))) built = false;
  }
  EFI_DEVICE_PATH_PROTOCOL* value = nullptr;
  if (built && !EFI_ERROR(ReadConsoleVariable(name, &value)) && value != nullptr) {
    const EFI_DEVICE_PATH_PROTOCOL* cursor = value;
    bool found = false;
    bool complete = true;
    EFI_DEVICE_PATH_PROTOCOL* kept = nullptr;
    while (cursor != nullptr && complete) {
      EFI_DEVICE_PATH_PROTOCOL* instance = NextPathInstance(&cursor, nullptr);
      if (instance == nullptr) {
        // Null with the cursor still on an instance: its copy could not be made.
        complete = cursor == nullptr;
        break;
      }
      UINTN instanceSize = LibDevicePathSize(instance);
      bool match = false;
      for (EFI_DEVICE_PATH_PROTOCOL* terminalPath : terminalPaths) {
        if (SamePath(instance, instanceSize, terminalPath)) match = found = true;
      }
      if (!match) {
        EFI_DEVICE_PATH_PROTOCOL* grown = AppendPathInstance(kept, instance);
        if (grown == nullptr) {
          complete = false;
        } else {
          if (kept != nullptr) TheBootServices->FreePool(kept);
          kept = grown;
        }
      }
      TheBootServices->FreePool(instance);
    }
    // Only a complete list of the instances to keep may replace the variable; with nothing kept
    // the size is 0, which deletes it.
    if (found && complete) WriteConsoleVariable(name, kept);
    if (kept != nullptr) TheBootServices->FreePool(kept);
    TheBootServices->FreePool(value);
  }
  for (EFI_DEVICE_PATH_PROTOCOL* terminalPath : terminalPaths) {
    if (terminalPath != nullptr) TheBootServices->FreePool(terminalPath);
  }
}
