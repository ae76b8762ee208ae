// Driver binding of the serial terminal: a controller with serial I/O and a device path gets one
// terminal child. The first Start on a controller marks it and enters its terminal paths in the
// console device variables; a failed Start undoes everything, the controller's binding included.
#include "DriverBinding.h"

#include "ConsoleVariables.h"
#include "DevicePathHelpers.h"
#include "protocols/HotPlugDevice.h"

namespace {

// The kind Start makes for a remaining path: the GUID in bytes 4-19 of its first node alone
// decides, read only from a node long enough to hold it. TERMINAL_KIND_COUNT when it names none.
UINT8 TerminalKindOfGuid(const EFI_DEVICE_PATH_PROTOCOL* node) {
  if (DevicePathNodeLength(node) < TERMINAL_VENDOR_NODE_LENGTH) return TERMINAL_KIND_COUNT;
  const EFI_GUID* guid = &reinterpret_cast<const VENDOR_DEVICE_PATH*>(node)->Guid;
  // The kind is the index of the matching GUID, so TERMINAL_KIND_COUNT, one past the last index,
  // can stand for no match.
  for (UINT8 kind = 0; kind < TERMINAL_KIND_COUNT; ++kind) {
    if (GuidEqual(guid, TerminalKindGuid(kind))) return kind;
  }
  return TERMINAL_KIND_COUNT;
}

// What Supported accepts as the first node of a remaining path: a messaging vendor node of
// exactly 20 bytes with one of the four GUIDs.
bool IsTerminalNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  // Stricter than the GUID lookup Start uses: a 24-byte node with a known GUID names a kind there
  // but is refused here.
  return node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_VENDOR_DP &&
         DevicePathNodeLength(node) == TERMINAL_VENDOR_NODE_LENGTH && TerminalKindOfGuid(node) != TERMINAL_KIND_COUNT;
}

// A test open hands out no interface and leaves nothing to close, so this can be asked at any
// point of Start or Stop.
bool HasProtocol(EFI_HANDLE handle, const EFI_GUID* protocol) {
  return !EFI_ERROR(TheBootServices->OpenProtocol(handle, protocol, nullptr, TerminalDriverBinding.DriverBindingHandle,
                                                  handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// Opens a protocol of the controller for this driver. EFI_ALREADY_STARTED (the driver holds it
// already) still gives the interface: where the open did not hand it back, HandleProtocol does.
EFI_STATUS OpenByDriver(EFI_HANDLE controller, const EFI_GUID* protocol, VOID** interface) {
  *interface = nullptr;
  EFI_STATUS status = TheBootServices->OpenProtocol(controller, protocol, interface,
                                                    TerminalDriverBinding.DriverBindingHandle, controller,
                                                    EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) return status;
  if (*interface == nullptr) {
    EFI_STATUS found = TheBootServices->HandleProtocol(controller, protocol, interface);
    if (EFI_ERROR(found) || *interface == nullptr) {
      *interface = nullptr;
      return EFI_ERROR(found) ? found : EFI_NOT_FOUND;
    }
  }
  // The status is passed on unchanged, because Start needs the difference: EFI_SUCCESS means this
  // call made the open, EFI_ALREADY_STARTED that an earlier one did.
  return status;
}

// The agent and controller handles must be the ones OpenByDriver passed, since the firmware finds
// the open to close by them.
void CloseByDriver(EFI_HANDLE controller, const EFI_GUID* protocol) {
  TheBootServices->CloseProtocol(controller, protocol, TerminalDriverBinding.DriverBindingHandle, controller);
}

// Records the child as a user of the controller's serial I/O, which is what ties the two handles
// together in the driver model and what HasTerminalChild looks for. The interface itself is not
// needed here. Stop calls this again to restore the link when a child could not be taken down.
EFI_STATUS OpenSerialForChild(EFI_HANDLE controller, EFI_HANDLE child) {
  VOID* serial = nullptr;
  return TheBootServices->OpenProtocol(controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &serial,
                                       TerminalDriverBinding.DriverBindingHandle, child,
                                       EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

// True when some child already holds the controller's serial I/O.
bool HasTerminalChild(EFI_HANDLE controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  // When the list of opens cannot be read, the controller counts as having no child.
  if (EFI_ERROR(TheBootServices->OpenProtocolInformation(controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &entries, &count))) {
    return false;
  }
  bool found = false;
  for (UINTN i = 0; i < count; ++i) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) found = true;
  }
  // The firmware allocates the entry list from the pool and leaves freeing it to the caller.
  if (entries != nullptr) TheBootServices->FreePool(entries);
  return found;
}

// Frees a context whose child protocols were never installed.
void FreeUninstalledContext(TerminalContext* context) {
  // CreateChild can give up at several points, and the context was allocated zeroed, so a member
  // that was never reached is still null and is skipped.
  if (context->EscapeTimer != nullptr) TheBootServices->CloseEvent(context->EscapeTimer);
  if (context->TextIn.WaitForKey != nullptr) TheBootServices->CloseEvent(context->TextIn.WaitForKey);
  if (context->NameTable != nullptr) LibFreeNameTable(context->NameTable);
  if (context->ChildPath != nullptr) TheBootServices->FreePool(context->ChildPath);
  TheBootServices->FreePool(context);
}

// Has to run before CreateChild resets the output, because the reset, mode and cursor calls go
// through the function pointers set here. Mode points into the context itself, so the context must
// live as long as the protocol is installed.
void FillTextOut(TerminalContext* context) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& out = context->TextOut;
  out.Reset = TerminalOutReset;
  out.OutputString = TerminalOutputString;
  out.TestString = TerminalTestString;
  out.QueryMode = TerminalQueryMode;
  out.SetMode = TerminalSetMode;
  out.SetAttribute = TerminalSetAttribute;
  out.ClearScreen = TerminalClearScreen;
  out.SetCursorPosition = TerminalSetCursorPosition;
  out.EnableCursor = TerminalEnableCursor;
  out.Mode = &context->TextOutMode;
  // One mode only, so 0 is the single valid mode number. Attribute 7 is light gray on black.
  context->TextOutMode.MaxMode = 1;
  context->TextOutMode.Mode = 0;
  context->TextOutMode.Attribute = 7;
  context->TextOutMode.CursorColumn = 0;
  context->TextOutMode.CursorRow = 0;
  context->TextOutMode.CursorVisible = TRUE;
}

// Creates the child of Start's steps from the context's allocation to the child's own open of
// the serial I/O. On failure *created holds the context, if one was made, for the clean-up.
EFI_STATUS CreateChild(EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL* parentPath, EFI_SERIAL_IO_PROTOCOL* serial,
                       UINT8 kind, TerminalContext** created) {
  auto* context = static_cast<TerminalContext*>(PoolAllocateZeroed(sizeof(TerminalContext)));
  *created = context;
  if (context == nullptr) return EFI_OUT_OF_RESOURCES;
  context->Signature = TERMINAL_SIGNATURE;
  context->TerminalKind = kind;
  context->Serial = serial;
  context->TextIn.Reset = TerminalInReset;
  context->TextIn.ReadKeyStroke = TerminalReadKeyStroke;
  EFI_EVENT waitForKey = nullptr;
  // The firmware calls the notify function when someone waits on or checks the event; it receives
  // the address of TextIn.
  EFI_STATUS status = TheBootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, TerminalWaitForKeyNotify,
                                                   &context->TextIn, &waitForKey);
  if (EFI_ERROR(status)) return status;
  context->TextIn.WaitForKey = waitForKey;
  context->ByteQueue.Empty();
  context->CharQueue.Empty();
  context->KeyQueue.Empty();
  ProgramReadTimeout(context);
  // ChildPath is null after a failure, so the clean-up does not free it.
  status = BuildTerminalPath(kind, parentPath, &context->ChildPath);
  if (EFI_ERROR(status)) return status;

  // The result of the input reset is kept aside while the output is still set up, so both halves
  // are tried. If both fail, the input's error is the one returned.
  EFI_STATUS failed = context->TextIn.Reset(&context->TextIn, FALSE);
  FillTextOut(context);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = &context->TextOut;
  status = out->Reset(out, FALSE);
  if (!EFI_ERROR(status)) status = out->SetMode(out, 0);
  if (!EFI_ERROR(status)) status = out->EnableCursor(out, TRUE);
  if (!EFI_ERROR(failed)) failed = status;
  if (EFI_ERROR(failed)) {
    LibReportStatusWithPath(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_CONTROLLER_ERROR, 0,
                            &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
    return failed;
  }

  context->EscapeState = EscapeIdle;
  context->ResetKeyState = 0;
  EFI_EVENT escapeTimer = nullptr;
  // A missing timer does not fail the child. The decoder then never sees a timeout, and a pending
  // ESC waits for the next character.
  if (!EFI_ERROR(TheBootServices->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &escapeTimer))) {
    context->EscapeTimer = escapeTimer;
  }
  context->NameTable = nullptr;
  // The result is ignored: a child without a name still works, and both clean-up paths accept a
  // null name table.
  LibAddName("eng", TerminalComponentName.SupportedLanguages, &context->NameTable, TerminalKindName(kind));

  // A null handle asks the firmware to create a new one for the child.
  EFI_HANDLE child = nullptr;
  // The three protocols are installed together or not at all. On failure context->Handle is still
  // null, which sends Start's clean-up to FreeUninstalledContext.
  status = TheBootServices->InstallMultipleProtocolInterfaces(
      &child, &EFI_DEVICE_PATH_PROTOCOL_GUID, context->ChildPath, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID,
      &context->TextIn, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &context->TextOut, nullptr);
  if (EFI_ERROR(status)) return status;
  // From here on the protocols are visible to others, so a later failure must be undone through
  // TerminalStop, which uninstalls them before freeing the context.
  context->Handle = child;
  // The child carries the hot-plug marker of its controller. The marker has no interface, only its
  // presence counts, and failing to set it does not fail the child.
  if (HasProtocol(controller, &HOT_PLUG_MARKER_GUID)) {
    TheBootServices->InstallProtocolInterface(&context->Handle, &HOT_PLUG_MARKER_GUID, EFI_NATIVE_INTERFACE, nullptr);
  }
  return OpenSerialForChild(controller, context->Handle);
}

}  // namespace

TerminalContext* TerminalOfChild(EFI_HANDLE child) {
  VOID* interface = nullptr;
  EFI_STATUS status = TheBootServices->OpenProtocol(child, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface,
                                                    TerminalDriverBinding.DriverBindingHandle, child,
                                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status) || interface == nullptr) return nullptr;
  // The context holds TextOut by value, so the address of the protocol leads back to the context,
  // provided the protocol really is this driver's.
  auto* textOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(interface);
  // Another console's text output on the handle is not ours to read as a terminal.
  if (textOut->OutputString != TerminalOutputString) return nullptr;
  return TerminalFromTextOut(textOut);
}

EFI_STATUS EFIAPI TerminalSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  if (RemainingDevicePath != nullptr && !IsTerminalNode(RemainingDevicePath)) {
    return EFI_UNSUPPORTED;
  }
  // Both protocols are tried the way Start will open them, by driver, so a controller held by
  // another driver is turned down here already.
  const EFI_GUID* protocols[] = {&EFI_DEVICE_PATH_PROTOCOL_GUID, &EFI_SERIAL_IO_PROTOCOL_GUID};
  for (const EFI_GUID* protocol : protocols) {
    VOID* interface = nullptr;
    EFI_STATUS status = TheBootServices->OpenProtocol(ControllerHandle, protocol, &interface,
                                                      This->DriverBindingHandle, ControllerHandle,
                                                      EFI_OPEN_PROTOCOL_BY_DRIVER);
    // This driver already manages the controller. That is no refusal: Start finds out whether a
    // child exists.
    if (status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
    if (EFI_ERROR(status)) return status;
    // The trial open must not remain, or Start would get EFI_ALREADY_STARTED and take the
    // controller for one it had bound before.
    TheBootServices->CloseProtocol(ControllerHandle, protocol, This->DriverBindingHandle, ControllerHandle);
  }
  return EFI_SUCCESS;
}

// Opens the two controller protocols, marks the controller on its first binding, then makes the
// child. The opens stay in place on success and belong to the binding until Stop is called with no
// children.
EFI_STATUS EFIAPI TerminalStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  VOID* interface = nullptr;
  EFI_STATUS status = OpenByDriver(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) return status;
  // Remembers whether this call made the open, so that a failure on the serial I/O closes only
  // what was opened here.
  const bool pathOpened = status == EFI_SUCCESS;
  auto* parentPath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface);
  LibReportStatusWithPath(EFI_PROGRESS_CODE, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_PC_ENABLE, 0,
                          &SERIAL_TERMINAL_CALLER_ID_GUID, parentPath);

  status = OpenByDriver(ControllerHandle, &EFI_SERIAL_IO_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status) && status != EFI_ALREADY_STARTED) {
    // The device path this call opened is not kept by a controller that cannot be bound.
    if (pathOpened) CloseByDriver(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID);
    return status;
  }
  const bool serialOpened = status == EFI_SUCCESS;
  auto* serial = static_cast<EFI_SERIAL_IO_PROTOCOL*>(interface);

  TerminalContext* context = nullptr;
  // Runs once per binding: the serial I/O was newly opened and no marker is present yet.
  if (serialOpened && !HasProtocol(ControllerHandle, &SERIAL_TERMINAL_CALLER_ID_GUID)) {
    // The marker's interface is a private copy of the path. Stop reads it to find the variable
    // entries to remove and then frees it.
    EFI_DEVICE_PATH_PROTOCOL* markerPath = DuplicatePath(parentPath);
    EFI_HANDLE controller = ControllerHandle;
    status = markerPath == nullptr ? EFI_OUT_OF_RESOURCES
                                   : TheBootServices->InstallMultipleProtocolInterfaces(
                                         &controller, &SERIAL_TERMINAL_CALLER_ID_GUID, markerPath, nullptr);
    if (EFI_ERROR(status)) {
      // The copy was not installed, so Stop will not find it and it has to be freed here.
      if (markerPath != nullptr) TheBootServices->FreePool(markerPath);
      goto CleanUp;
    }
    // A hot-plug controller gets its marker but is not entered in the console variables.
    if (!HasProtocol(ControllerHandle, &HOT_PLUG_MARKER_GUID)) {
      AddConsoleInstances(CON_IN_DEV_NAME, parentPath);
      AddConsoleInstances(CON_OUT_DEV_NAME, parentPath);
      AddConsoleInstances(ERR_OUT_DEV_NAME, parentPath);
    }
  }

  // A controller has at most one terminal child.
  if (HasTerminalChild(ControllerHandle)) return EFI_ALREADY_STARTED;

  {
    // With no remaining path the child is a PC-ANSI terminal. The surrounding braces keep kind out
    // of scope at CleanUp, since a goto may not jump into the scope of a variable past its
    // initialization.
    UINT8 kind = RemainingDevicePath == nullptr ? static_cast<UINT8>(TerminalPcAnsi)
                                                : TerminalKindOfGuid(RemainingDevicePath);
    if (kind == TERMINAL_KIND_COUNT) {
      status = EFI_UNSUPPORTED;
      goto CleanUp;
    }
    status = CreateChild(ControllerHandle, parentPath, serial, kind, &context);
    if (!EFI_ERROR(status)) return EFI_SUCCESS;
  }

CleanUp:
  if (context != nullptr) {
    // A set handle means the protocols were installed, and Stop takes the child down; otherwise
    // the context is freed directly.
    if (context->Handle != nullptr) {
      EFI_HANDLE child = context->Handle;
      TerminalStop(This, ControllerHandle, 1, &child);
    } else {
      FreeUninstalledContext(context);
    }
  }
  // Comes after the child is gone, because this call closes the controller's protocols. It also
  // closes opens left by an earlier Start. Its result is dropped so that the caller sees the
  // original error.
  TerminalStop(This, ControllerHandle, 0, nullptr);
  return status;
}

// Works in two modes, as the driver model calls it: first with the children to destroy, then with
// a count of 0 to release the controller. Only the second touches the marker, the console
// variables and the driver's own opens.
EFI_STATUS EFIAPI TerminalStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                               EFI_HANDLE* ChildHandleBuffer) {
  VOID* interface = nullptr;
  EFI_STATUS status = TheBootServices->HandleProtocol(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status)) return status;
  LibReportStatusWithPath(EFI_PROGRESS_CODE, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_PC_DISABLE, 0,
                          &SERIAL_TERMINAL_CALLER_ID_GUID, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface));

  if (NumberOfChildren == 0) {
    VOID* marker = nullptr;
    status = TheBootServices->OpenProtocol(ControllerHandle, &SERIAL_TERMINAL_CALLER_ID_GUID, &marker,
                                           This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(status)) {
      auto* markerPath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(marker);
      if (markerPath != nullptr) {
        // The entries are found by the path saved in the marker, so this must come before the
        // marker is uninstalled and freed.
        RemoveConsoleInstances(CON_IN_DEV_NAME, markerPath);
        RemoveConsoleInstances(CON_OUT_DEV_NAME, markerPath);
        RemoveConsoleInstances(ERR_OUT_DEV_NAME, markerPath);
      }
      status = TheBootServices->UninstallMultipleProtocolInterfaces(ControllerHandle, &SERIAL_TERMINAL_CALLER_ID_GUID,
                                                                    marker, nullptr);
      // If the uninstall failed, the handle still refers to the copy, so it is not freed.
      if (!EFI_ERROR(status) && markerPath != nullptr) TheBootServices->FreePool(markerPath);
    }
    CloseByDriver(ControllerHandle, &EFI_SERIAL_IO_PROTOCOL_GUID);
    CloseByDriver(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID);
    return EFI_SUCCESS;
  }

  // One child that cannot be stopped does not keep the others from being tried; it only changes
  // the final status.
  bool allStopped = true;
  for (UINTN i = 0; i < NumberOfChildren; ++i) {
    EFI_HANDLE child = ChildHandleBuffer[i];
    TerminalContext* context = TerminalOfChild(child);
    if (context == nullptr) {
      allStopped = false;
      continue;
    }
    // Looked at before the uninstall: a handle may vanish with its last protocol.
    const bool hotPlug = HasProtocol(child, &HOT_PLUG_MARKER_GUID);
    // The child's open of the serial I/O is given up before its protocols go, and is made again
    // below if they stay.
    TheBootServices->CloseProtocol(ControllerHandle, &EFI_SERIAL_IO_PROTOCOL_GUID, This->DriverBindingHandle, child);
    // The firmware removes all three or puts back those it had removed, so after an error the
    // child is whole and its context must not be freed.
    status = TheBootServices->UninstallMultipleProtocolInterfaces(
        child, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &context->TextIn, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
        &context->TextOut, &EFI_DEVICE_PATH_PROTOCOL_GUID, context->ChildPath, nullptr);
    if (EFI_ERROR(status)) {
      OpenSerialForChild(ControllerHandle, child);
      allStopped = false;
      continue;
    }
    if (context->NameTable != nullptr) LibFreeNameTable(context->NameTable);
    // The child handle still exists here if it was hot-plug, because the marker is left on it. The
    // marker points at nothing, so the context can be freed even when removing it fails.
    if (hotPlug && EFI_ERROR(TheBootServices->UninstallProtocolInterface(child, &HOT_PLUG_MARKER_GUID, nullptr))) {
      allStopped = false;
    }
    if (context->EscapeTimer != nullptr) TheBootServices->CloseEvent(context->EscapeTimer);
    if (context->TextIn.WaitForKey != nullptr) TheBootServices->CloseEvent(context->TextIn.WaitForKey);
    // No null check is needed: a child is installed only after its path was built.
    TheBootServices->FreePool(context->ChildPath);
    TheBootServices->FreePool(context);
  }
  return allStopped ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
