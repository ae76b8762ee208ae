// The debug record echo: a filter driver of the data hub that prints the debug text of
// status-code records on the error console.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"
#include "protocols/SimpleTextOut.h"

// The hub located at entry, and the filter event registered with it.
extern EFI_DATA_HUB_PROTOCOL* EchoDataHub;
extern EFI_EVENT EchoEvent;

// Notification of EchoEvent, at TPL_CALLBACK; Context is the data hub.
VOID EFIAPI EchoDebugRecords(EFI_EVENT Event, VOID* Context);
