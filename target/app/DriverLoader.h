// Driver images on the boot disk: \fw\<Name>.efi on the volume the application was loaded from.
#pragma once

#include "efi/Efi.h"

namespace target {

// Finds the boot volume through the application's loaded image. Must succeed before the others.
EFI_STATUS DriverLoaderInitialize(EFI_HANDLE appImage);
// Whether \fw\<name>.efi exists.
bool DriverImagePresent(const char* name);
// Loads \fw\<name>.efi (read into pool, handed to LoadImage with its device path) and starts it,
// once per run; see CheckContext::StartDriver.
EFI_STATUS DriverStart(const char* name, EFI_HANDLE* handle);

}  // namespace target
