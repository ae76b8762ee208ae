// Binding to a display adapter: a controller with both PCI I/O and the VGA text access protocol
// gets one console context and the simple text output protocol on its own handle.
#include "VgaTextConsole.h"

#include "efi/DevicePath.h"

EFI_STATUS EFIAPI VgaSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  EFI_STATUS status =
      TheBootServices->OpenProtocol(ControllerHandle, &VGA_TEXT_ACCESS_PROTOCOL_GUID, nullptr,
                                    This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  return TheBootServices->OpenProtocol(ControllerHandle, &EFI_PCI_IO_PROTOCOL_GUID, nullptr,
                                       This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

namespace {

// What a failed start gives back: the text access protocol held by the driver and the context.
void ReleaseStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, VgaConsoleContext* context) {
  TheBootServices->CloseProtocol(controller, &VGA_TEXT_ACCESS_PROTOCOL_GUID, This->DriverBindingHandle, controller);
  if (context != nullptr) TheBootServices->FreePool(context);
}

}  // namespace

// Leaves the screen cleared to white on black in mode 0 with the cursor visible at 0, 0. A
// failure after the text access protocol was opened closes it and frees the context again, so
// the controller is left as it was found.
EFI_STATUS EFIAPI VgaStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                           EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath) {
  VOID* path = nullptr;
  EFI_STATUS status = TheBootServices->HandleProtocol(ControllerHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
  if (EFI_ERROR(status)) return status;
  auto* controllerPath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  LibReportStatusWithPath(EFI_PROGRESS_CODE, VGA_PROGRESS_START, 0, &GENERIC_CALLER_ID_GUID, controllerPath);

  VOID* pci = nullptr;
  status = TheBootServices->OpenProtocol(ControllerHandle, &EFI_PCI_IO_PROTOCOL_GUID, &pci, This->DriverBindingHandle,
                                         ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  VOID* textAccess = nullptr;
  status = TheBootServices->OpenProtocol(ControllerHandle, &VGA_TEXT_ACCESS_PROTOCOL_GUID, &textAccess,
                                         This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) return status;

  VOID* allocated = nullptr;
  status = TheBootServices->AllocatePool(EfiBootServicesData, sizeof(VgaConsoleContext), &allocated);
  if (EFI_ERROR(status) || allocated == nullptr) {
    ReleaseStart(This, ControllerHandle, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  auto* context = static_cast<VgaConsoleContext*>(allocated);
  TheBootServices->SetMem(context, sizeof *context, 0);
  context->Signature = VGA_CONSOLE_SIGNATURE;
  context->Handle = ControllerHandle;
  context->TextOut = VgaTextOutTemplate;
  context->TextOut.Mode = &context->TextOutMode;
  context->TextAccess = static_cast<VGA_TEXT_ACCESS_PROTOCOL*>(textAccess);
  context->TextOutMode.MaxMode = context->TextAccess->ModeCount;
  context->TextOutMode.CursorVisible = FALSE;
  context->Pci = static_cast<EFI_PCI_IO_PROTOCOL*>(pci);
  context->ControllerPath = controllerPath;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* textOut = &context->TextOut;
  status = textOut->SetAttribute(textOut, VGA_START_ATTRIBUTE);
  if (!EFI_ERROR(status)) status = textOut->Reset(textOut, FALSE);
  if (!EFI_ERROR(status)) status = textOut->EnableCursor(textOut, TRUE);
  if (EFI_ERROR(status)) {
    LibReportStatusWithPath(VGA_ERROR_TYPE, VGA_ERROR_START, 0, &GENERIC_CALLER_ID_GUID, controllerPath);
    ReleaseStart(This, ControllerHandle, context);
    return status;
  }

  status = TheBootServices->InstallMultipleProtocolInterfaces(&context->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                              textOut, nullptr);
  if (EFI_ERROR(status)) ReleaseStart(This, ControllerHandle, context);
  return status;
}

// Removes the console; the screen keeps what was drawn. If the protocol cannot be removed (a
// consumer holds it), the console stays in place and the error is returned.
EFI_STATUS EFIAPI VgaStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer) {
  VOID* interface = nullptr;
  EFI_STATUS status =
      TheBootServices->OpenProtocol(ControllerHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface,
                                    This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return status;
  VgaConsoleContext* context = ContextFromTextOut(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(interface));
  LibReportStatusWithPath(EFI_PROGRESS_CODE, VGA_PROGRESS_STOP, 0, &GENERIC_CALLER_ID_GUID, context->ControllerPath);

  status = TheBootServices->UninstallProtocolInterface(ControllerHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                                                       &context->TextOut);
  if (EFI_ERROR(status)) return status;
  TheBootServices->CloseProtocol(ControllerHandle, &EFI_PCI_IO_PROTOCOL_GUID, This->DriverBindingHandle,
                                 ControllerHandle);
  TheBootServices->CloseProtocol(ControllerHandle, &VGA_TEXT_ACCESS_PROTOCOL_GUID, This->DriverBindingHandle,
                                 ControllerHandle);
  TheBootServices->FreePool(context);
  return EFI_SUCCESS;
}
