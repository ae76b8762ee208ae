// Everything a driver of this system needs from the EFI 1.10 base: types, statuses, tables.
#pragma once

#include "efi/Base.h"
#include "efi/DevicePath.h"
#include "efi/Status.h"
#include "efi/Tables.h"
