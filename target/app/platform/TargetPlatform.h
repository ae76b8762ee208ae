// The platform parts the test application plays on a UEFI implementation that lacks them: the
// DXE services table (memory space), the HOB list, PCI I/O on the devices the drivers need, serial
// I/O on the second UART, and a status code protocol that records. PlatformInstall puts them in place before any check runs;
// checks use the functions below to prepare what their driver reads and to see what it did.
#pragma once

#include "GcdMap.h"
#include "efi/Efi.h"
#include "efi/Hob.h"
#include "protocols/StatusCode.h"

namespace target {

class CheckContext;

// Installs the DXE services table and the HOB list in the configuration table and the status
// code protocol on a new handle. Prints a TARGET INFO line per part; returns the first failure.
EFI_STATUS PlatformInstall(EFI_HANDLE appImage, EFI_SYSTEM_TABLE* systemTable);
// Uses each part as a driver would and reports "app.<part>-..." results; prints the quirks of the
// implementation underneath as INFO lines.
void PlatformSelfCheck(CheckContext& context);

// ---- memory space (DXE services) ----
// The map behind AllocateMemorySpace / FreeMemorySpace. It starts with one memory-mapped I/O
// range between the BARs U-Boot assigns (checked at start-up) (kMmioWindowBase, kMmioWindowLength).
GcdMap& MemorySpace();
inline constexpr EFI_PHYSICAL_ADDRESS kMmioWindowBase = 0xC8000000;
inline constexpr UINT64 kMmioWindowLength = 0x08000000;

// ---- HOB list ----
// The list starts as the hand-off table and one system-memory resource descriptor per run of
// RAM in the memory map. Records added here go before the end marker; the list is laid out again
// and reinstalled in the configuration table by each call. EFI_OUT_OF_RESOURCES when the list's
// buffer is full, EFI_INVALID_PARAMETER for a record that does not fit a 16-bit HOB length.
EFI_STATUS HobAddGuid(const EFI_GUID& name, const VOID* data, UINTN size);
EFI_STATUS HobAddResource(UINT32 resourceType, UINT32 attributes, EFI_PHYSICAL_ADDRESS start, UINT64 length);
const VOID* HobList();
UINTN HobListSize();
// Sum of the system-memory resource descriptors at or above 1 MB, plus the first megabyte.
UINT64 HobMemoryTotal();

// ---- PCI I/O ----
// Installs EFI_PCI_IO_PROTOCOL and a device path (PciRoot(0)/Pci(device, function)) on a new
// handle for bus 0 `device`.`function`, once per function: a second call returns the first
// handle. EFI_NOT_FOUND when no function answers there. Configuration access goes through the
// PCI Express window at 0xE0000000, BAR access through the BARs the function holds at the time
// of the call.
EFI_STATUS PciIoInstall(UINTN device, UINTN function, EFI_HANDLE* handle);

// ---- serial I/O ----
// Installs EFI_SERIAL_IO_PROTOCOL and a device path Acpi(PNP0501,1)/Uart(115200,8,N,1) on a new
// handle for the machine's second UART (COM2, I/O 0x2F8; the runner connects it to
// FIRMWARE_BUILD_DIR/target/com2.log), once: a second call returns the first handle.
// EFI_NOT_FOUND when no UART answers there. Hardware loopback is one of the settable controls.
EFI_STATUS SerialIoInstall(EFI_HANDLE* handle);
// Every byte written through the protocol since the last clear (the first 4096 are kept).
const UINT8* SerialWritten(UINTN* count);
void SerialWrittenClear();
// Queues bytes that Read returns before anything the UART receives (at most 256 pending);
// EFI_NOT_READY before SerialIoInstall.
EFI_STATUS SerialInject(const VOID* bytes, UINTN size);
// Has the far end of COM2's line (the runner) send `bytes` to the UART: prints
// "TARGET FEED <hex> ." on the console, and the bytes arrive a fraction of a second later (a Read
// with a timeout of a few seconds waits for them). At most kSerialLineSendMax bytes.
inline constexpr UINTN kSerialLineSendMax = 64;
EFI_STATUS SerialLineSend(const VOID* bytes, UINTN size);

// ---- status codes ----
inline constexpr UINTN kStatusDataMax = 96;
struct RecordedStatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  bool HasCallerId;
  EFI_GUID CallerId;
  bool HasData;
  UINTN DataSize;  // bytes copied into Data: the record's header and its extended data, cut at kStatusDataMax
  UINT8 Data[kStatusDataMax];
};
UINTN StatusCodeCount();
const RecordedStatusCode* StatusCodeAt(UINTN index);
void StatusCodeClear();

// ---- quirks of the implementation underneath ----
// Installs a protocol at TPL_NOTIFY, so that protocol notifications run when the TPL drops again
// rather than in the middle of the install (a notification that closes its own event during an
// install can hang the implementation otherwise). `handle` as for InstallProtocolInterface.
EFI_STATUS InstallAtRaisedTpl(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface);
// Lets any notification still queued run (the TPL raised to TPL_HIGH_LEVEL and restored), so that
// a check looks at results only after the notifications its calls signalled.
void Settle();
// Deletes the variable if it exists, then sets it: the implementation refuses to rewrite a
// variable with different attributes.
EFI_STATUS ReplaceVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data);

}  // namespace target
