// SerialTerminal: a driver-model driver that turns each serial controller into a text console
// (text input, text output and a device path on one child handle per controller).
#include "DriverBinding.h"

EFI_DRIVER_BINDING_PROTOCOL TerminalDriverBinding = {
    .Supported = TerminalSupported,
    .Start = TerminalStart,
    .Stop = TerminalStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

EFI_COMPONENT_NAME_PROTOCOL TerminalComponentName = {
    .GetDriverName = TerminalGetDriverName,
    .GetControllerName = TerminalGetControllerName,
    .SupportedLanguages = const_cast<CHAR8*>("eng"),
};

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return LibInstallDriverModel(ImageHandle, SystemTable, &TerminalDriverBinding, ImageHandle, &TerminalComponentName,
                               nullptr, nullptr);
}
