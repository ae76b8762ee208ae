// EFI 1.10 driver model protocols: driver binding, component name, driver configuration and
// driver diagnostics.
#pragma once

#include "efi/Tables.h"

// Declares the interfaces through which a driver is attached to controllers, named, configured and
// diagnosed. Driver binding carries the control flow: Supported probes a controller, Start takes
// it over and Stop releases it. The other three interfaces work on a controller and an optional
// child handle, and each publishes the languages it can answer in.
inline constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};
inline constexpr EFI_GUID EFI_COMPONENT_NAME_PROTOCOL_GUID = {
    0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// Differs from the component name GUID only in the last digit of the first field, 2B against 2C,
// so the two are easily confused.
inline constexpr EFI_GUID EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Supported may run many times on controllers the driver never starts, so it must leave the
// device's state as it found it.
struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_STATUS(EFIAPI* Supported)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  EFI_STATUS(EFIAPI* Start)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                            EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  // A non-zero NumberOfChildren stops just the listed children; zero stops the controller itself,
  // and ChildHandleBuffer is then not used.
  EFI_STATUS(EFIAPI* Stop)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                           EFI_HANDLE* ChildHandleBuffer);
  // When several drivers support a controller, the higher Version is tried first, barring
  // overrides.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  // Can differ from ImageHandle when one image installs several bindings.
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 24);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 12);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 20);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL* This, CHAR8* Language, CHAR16** DriverName);
  // A null ChildHandle asks for the name of the controller itself.
  EFI_STATUS(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                        EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName);
  // Three-letter codes run together without separators, so "engfra" lists two languages.
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 12);

// Returned through ActionRequired; the caller carries out the stop or restart, not the driver.
enum EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED : UINT32 {
  EfiDriverConfigurationActionNone,
  EfiDriverConfigurationActionStopController,
  EfiDriverConfigurationActionRestartController,
  EfiDriverConfigurationActionRestartPlatform
};

struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  EFI_STATUS(EFIAPI* SetOptions)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                 EFI_HANDLE ChildHandle, CHAR8* Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  EFI_STATUS(EFIAPI* OptionsValid)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                   EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI* ForceDefaults)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 16);

enum EFI_DRIVER_DIAGNOSTIC_TYPE : UINT32 {
  EfiDriverDiagnosticTypeStandard,
  EfiDriverDiagnosticTypeExtended,
  EfiDriverDiagnosticTypeManufacturing
};

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  // On return Buffer holds driver-allocated pool memory that the caller frees, with BufferSize in
  // bytes.
  EFI_STATUS(EFIAPI* RunDiagnostics)(EFI_DRIVER_DIAGNOSTICS_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                     CHAR8* Language, EFI_GUID** ErrorType, UINTN* BufferSize, CHAR16** Buffer);
  CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 8);
