// VgaTextConsole's entry point and static records: the driver binding and component name
// protocols go on the image handle; consoles appear when a controller is connected.
#include "VgaTextConsole.h"

constinit EFI_DRIVER_BINDING_PROTOCOL VgaDriverBinding = {
    .Supported = VgaSupported,
    .Start = VgaStart,
    .Stop = VgaStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

namespace {
constinit CHAR8 SupportedLanguages[] = "eng";
}  // namespace

constinit EFI_COMPONENT_NAME_PROTOCOL VgaComponentName = {
    .GetDriverName = VgaGetDriverName,
    .GetControllerName = VgaGetControllerName,
    .SupportedLanguages = SupportedLanguages,
};

// The members every console context starts with; Mode is set per context.
constinit const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL VgaTextOutTemplate = {
    .Reset = VgaReset,
    .OutputString = VgaOutputString,
    .TestString = VgaTestString,
    .QueryMode = VgaQueryMode,
    .SetMode = VgaSetMode,
    .SetAttribute = VgaSetAttribute,
    .ClearScreen = VgaClearScreen,
    .SetCursorPosition = VgaSetCursorPosition,
    .EnableCursor = VgaEnableCursor,
    .Mode = nullptr,
};

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  return LibInstallDriverModel(ImageHandle, SystemTable, &VgaDriverBinding, ImageHandle, &VgaComponentName, nullptr,
                               nullptr);
}
