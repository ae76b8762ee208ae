// Registration of the EFI 1.10 driver-model protocols on a driver's binding handle.
#include "lib/DriverModelLib.h"

// Stores the image's table pointers, fills in the binding record and publishes it on a handle,
// then adds whichever of the three optional protocols the caller supplied to that same handle.
// LibInstallDriverModel needs LibInstallBinding to run first, because that call sets
// TheBootServices and leaves the handle to use in driverBinding->DriverBindingHandle. The records
// are installed by address, not copied, so they must stay in place for as long as the protocols
// are installed.
EFI_STATUS LibInstallBinding(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable,
                             EFI_DRIVER_BINDING_PROTOCOL* driverBinding, EFI_HANDLE driverBindingHandle) {
  LibInitialize(imageHandle, systemTable);
  driverBinding->ImageHandle = imageHandle;
  driverBinding->DriverBindingHandle = driverBindingHandle;
  // The field's address lets the boot service create a handle into the record when it is null.
  return TheBootServices->InstallProtocolInterface(&driverBinding->DriverBindingHandle,
                                                   &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                   driverBinding);
}

EFI_STATUS LibInstallDriverModel(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable,
                                 EFI_DRIVER_BINDING_PROTOCOL* driverBinding, EFI_HANDLE driverBindingHandle,
                                 EFI_COMPONENT_NAME_PROTOCOL* componentName,
                                 EFI_DRIVER_CONFIGURATION_PROTOCOL* driverConfiguration,
                                 EFI_DRIVER_DIAGNOSTICS_PROTOCOL* driverDiagnostics) {
  EFI_STATUS status = LibInstallBinding(imageHandle, systemTable, driverBinding, driverBindingHandle);
  if (EFI_ERROR(status)) return status;
  struct Optional {
    const EFI_GUID* guid;
    VOID* record;
  };
  const Optional optional[] = {
      {&EFI_COMPONENT_NAME_PROTOCOL_GUID, componentName},
      {&EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, driverConfiguration},
      {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, driverDiagnostics},
  };
  for (const Optional& protocol : optional) {
    if (protocol.record == nullptr) continue;
    // The handle comes from the record, not from the driverBindingHandle parameter: when that
    // parameter was null, only the record holds the handle created for the binding, and passing
    // null again would create a separate one.
    status = TheBootServices->InstallProtocolInterface(&driverBinding->DriverBindingHandle, protocol.guid,
                                                       EFI_NATIVE_INTERFACE, protocol.record);
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}
