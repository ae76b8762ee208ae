// The debug record echo: a filter driver of the data hub that prints the debug text of
// status-code records on the error console.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"
#include "protocols/SimpleTextOut.h"

// The filter event registered with the hub at entry.
extern EFI_EVENT EchoEvent;

// Notification of EchoEvent, at TPL_CALLBACK; Context is the data hub.
VOID EFIAPI EchoDebugRecords(EFI_EVENT Event, VOID* Context);
