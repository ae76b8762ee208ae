// Checks of the application's own platform parts, run before the driver checks ("app.<name>"
// results): each part is used the way a driver uses it, on the machine underneath. Also prints
// what the implementation underneath does where it differs from ours (INFO lines).
#include "../Check.h"
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverModelLib.h"
#include "protocols/PciIo.h"
#include "protocols/SerialIo.h"

namespace target {
namespace {

// The HD Audio controller the machine has at bus 0 device 27 function 0, and its registers.
constexpr UINTN kHdaDevice = 27;
constexpr UINTN kHdaFunction = 0;
constexpr UINT32 kPciVendorDevice = 0x00;
constexpr UINT32 kPciCommand = 0x04;
constexpr UINT32 kPciBar0 = 0x10;
constexpr UINT16 kCommandMemorySpace = 0x0002;
constexpr UINT32 kHdaVmaj = 0x03;  // major version, 1 on every HD Audio controller
constexpr UINT8 kHdaMajorVersion = 1;
// PciIoInstall must answer EFI_NOT_FOUND for this device number, so the check depends on the slot
// staying empty in the machine's configuration.
constexpr UINTN kNoDevice = 30;  // no function answers at bus 0 device 30 on q35

// One GUID serves three separate name spaces below: the test HOB, the vendor GUID of the test
// variable, and the protocol put on a throwaway handle.
constexpr EFI_GUID kSelfCheckHobGuid = {0x5E1FC4EC, 0x7A61, 0x4B0D, {0x9B, 0x3E, 0x51, 0x2A, 0x8C, 0x60, 0x11, 0xD7}};

// The configuration table entry named `guid` (through the library, as the drivers find it).
VOID* ConfigEntry(const EFI_GUID& guid) {
  VOID* table = nullptr;
  ConfigTableLookup(&guid, &table);
  return table;
}

// Allocates 16 KiB from the memory-space window, proves that the range reaches a device by moving
// the HD Audio BAR into it, then frees it. An allocation that fails or lies outside the window
// ends the check before the BAR is touched.
void CheckMemorySpace(CheckContext& context) {
  auto* dxe = static_cast<EFI_DXE_SERVICES*>(ConfigEntry(EFI_DXE_SERVICES_TABLE_GUID));
  if (!context.Expect(dxe != nullptr && dxe->Hdr.Signature == EFI_DXE_SERVICES_SIGNATURE, "dxe-services-table",
                      "no DXE services table in the configuration table")) {
    return;
  }
  EFI_PHYSICAL_ADDRESS base = 0;
  // The alignment argument is a power of two: 14 asks for 1 << 14 = 0x4000, the same as the
  // length. The mask 0x3FFF in the check below tests just that.
  EFI_STATUS status = dxe->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 14,
                                               0x4000, &base, context.AppImage(), nullptr);
  // The end is exclusive, so a block whose last byte is the last byte of the window still passes.
  bool inWindow = base >= kMmioWindowBase && base + 0x4000 <= kMmioWindowBase + kMmioWindowLength;
  if (!context.Expect(status == EFI_SUCCESS && inWindow && (base & 0x3FFF) == 0, "memory-space-allocate",
                      "%r, base %llx", status, base)) {
    return;
  }

  // The window must decode as device memory: the HD Audio controller's registers are read
  // through it, with the controller's BAR moved there for the read and put back after.
  UINTN command = PcieConfigAddress(kHdaDevice, kHdaFunction, kPciCommand);
  UINTN bar0 = PcieConfigAddress(kHdaDevice, kHdaFunction, kPciBar0);
  UINT16 savedCommand = MmioRead16(command);
  UINT32 savedBar = MmioRead32(bar0);
  // Memory decoding is off while the BAR changes, so the controller does not claim accesses at an
  // address that is being replaced.
  MmioWrite16(command, savedCommand & ~kCommandMemorySpace);
  // The BAR register takes 32 bits, so this relies on the window lying below 4 GiB.
  MmioWrite32(bar0, static_cast<UINT32>(base));
  // The memory bit is set whatever the saved command held, because the controller may not have
  // been decoding when the check began.
  MmioWrite16(command, savedCommand | kCommandMemorySpace);
  UINT8 vmaj = MmioRead8(static_cast<UINTN>(base) + kHdaVmaj);
  // Same order on the way back: decoding off, old BAR in, and the saved command last, so the
  // controller ends with the decoding state it started with. This is done before the result is
  // judged, so a failed read also leaves the BAR restored.
  MmioWrite16(command, savedCommand & ~kCommandMemorySpace);
  MmioWrite32(bar0, savedBar);
  MmioWrite16(command, savedCommand);
  context.Expect(vmaj == kHdaMajorVersion, "memory-space-decodes", "HD Audio VMAJ read %02x through the window", vmaj);

  status = dxe->FreeMemorySpace(base, 0x4000);
  // The count must be back at zero, so this check has to run while nobody else holds memory from
  // the window.
  context.Expect(status == EFI_SUCCESS && MemorySpace().AllocatedCount() == 0, "memory-space-free", "%r, %u left",
                 status, MemorySpace().AllocatedCount());
}

// Compares the installed HOB list with the producer's own figures, then adds a GUID record and
// finds it again through the library.
void CheckHobList(CheckContext& context) {
  VOID* list = ConfigEntry(EFI_HOB_LIST_GUID);
  if (!context.Expect(list != nullptr && list == HobList(), "hob-list-table", "HOB list not in the configuration table")) {
    return;
  }
  // The library's walk, as the drivers do it, sees the memory the memory map reports.
  UINT64 total = 0x100000;
  // The total starts at 1 MiB, standing for everything below that address, and the loop adds just
  // the system memory that starts at 1 MiB or above. Descriptors below that still count as
  // resources but add no bytes, which avoids counting low memory twice.
  VOID* hob = HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list);
  UINTN resources = 0;
  // The walk ends on a HOB of another type, so it relies on the library returning such a HOB, not
  // null, when no resource descriptor is left.
  while (static_cast<EFI_HOB_GENERIC_HEADER*>(hob)->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
    auto* r = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(hob);
    if (r->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY && r->PhysicalStart >= 0x100000) total += r->ResourceLength;
    ++resources;
    // The search must start past the current record, or it would find the same descriptor again.
    hob = HobNextOfType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, static_cast<UINT8*>(hob) + r->Header.HobLength);
  }
  context.Expect(resources > 0 && total == HobMemoryTotal() && total >= 0x10000000, "hob-list-memory",
                 "%u resource descriptors, %llx bytes", resources, total);

  static constexpr UINT8 kData[] = {1, 2, 3, 4, 5};
  EFI_STATUS status = HobAddGuid(kSelfCheckHobGuid, kData, sizeof(kData));
  // The list is looked up again after the addition, so the search starts from what the
  // configuration table names now. HobNextGuid takes the cursor by address, hence a variable of
  // its own.
  VOID* cursor = ConfigEntry(EFI_HOB_LIST_GUID);
  VOID* data = nullptr;
  UINTN size = 0;
  // A failed addition is passed on as the search result, so one check reports either failure. On
  // success the size is the padded record less its 24-byte header, 32 - 24 = 8, and just the first
  // five bytes are compared.
  EFI_STATUS found = EFI_ERROR(status) ? status : HobNextGuid(&cursor, &kSelfCheckHobGuid, &data, &size);
  // GUID records are padded to 8 bytes: 24 + 5 becomes 32.
  context.Expect(found == EFI_SUCCESS && size == 8 && MemoryCompare(data, kData, sizeof(kData)) == 0, "hob-list-guid",
                 "%r, %u bytes", found, size);
}

// Installs PCI I/O for the HD Audio controller and compares what the protocol returns with direct
// configuration reads of the same function. Without a handle or a protocol the remaining steps
// have nothing to call, so those two failures end the check.
void CheckPciIo(CheckContext& context) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = PciIoInstall(kHdaDevice, kHdaFunction, &handle);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "pci-io-install")) return;
  EFI_HANDLE again = nullptr;
  // Installing the same function twice must succeed and return the first handle, not create a
  // second one for the same device.
  context.Expect(PciIoInstall(kHdaDevice, kHdaFunction, &again) == EFI_SUCCESS && again == handle, "pci-io-once",
                 "a second install gave another handle");
  context.ExpectStatus(PciIoInstall(kNoDevice, 0, &again), EFI_NOT_FOUND, "pci-io-absent");

  EFI_PCI_IO_PROTOCOL* pci = nullptr;
  status = context.BootServices()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&pci));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "pci-io-protocol")) return;
  EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
  status = context.BootServices()->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID**>(&path));
  // 22 bytes is an ACPI node of 12, a PCI node of 6 and an end node of 4.
  context.Expect(status == EFI_SUCCESS && LibDevicePathSize(path) == 22, "pci-io-device-path", "%r", status);

  UINT32 config[16] = {};
  // Sixteen 32-bit reads cover the 64-byte standard header. Index 0 is the vendor and device ID,
  // and index 4 is offset 4 * 4 = 0x10, which is BAR 0.
  status = pci->Pci.Read(pci, EfiPciIoWidthUint32, 0, 16, config);
  UINT32 id = MmioRead32(PcieConfigAddress(kHdaDevice, kHdaFunction, kPciVendorDevice));
  context.Expect(status == EFI_SUCCESS && config[0] == id && config[4] == MmioRead32(PcieConfigAddress(kHdaDevice, kHdaFunction, kPciBar0)),
                 "pci-io-config-read", "%r, id %08x", status, config[0]);

  // Each variable starts with a value other than the expected one, so a GetLocation that returns
  // success without writing an output is caught.
  UINTN segment = 9, bus = 9, device = 0, function = 9;
  status = pci->GetLocation(pci, &segment, &bus, &device, &function);
  context.Expect(status == EFI_SUCCESS && segment == 0 && bus == 0 && device == kHdaDevice && function == kHdaFunction,
                 "pci-io-location", "%r, %u/%u/%u/%u", status, segment, bus, device, function);

  // BAR 0 as U-Boot assigned it: decoding is switched on through Attributes, as a driver would.
  UINT64 attributes = 0;
  // The attributes are read first so that the Set after the register read can put back exactly
  // what was enabled before.
  pci->Attributes(pci, EfiPciIoAttributeOperationGet, 0, &attributes);
  status = pci->Attributes(pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr);
  UINT8 vmaj = 0;
  EFI_STATUS read = pci->Mem.Read(pci, EfiPciIoWidthUint8, 0, kHdaVmaj, 1, &vmaj);
  pci->Attributes(pci, EfiPciIoAttributeOperationSet, attributes, nullptr);
  context.Expect(status == EFI_SUCCESS && read == EFI_SUCCESS && vmaj == kHdaMajorVersion, "pci-io-bar-read",
                 "%r %r, VMAJ %02x", status, read, vmaj);
  // An access past the end of the BAR is refused, not made.
  UINT32 beyond = 0;
  context.ExpectStatus(pci->Mem.Read(pci, EfiPciIoWidthUint32, 0, 0x1000000, 1, &beyond), EFI_INVALID_PARAMETER,
                       "pci-io-bar-bounds");
}

// Sends one progress code with extended data through the protocol, as a driver would, and checks
// the copy that the recorder holds.
void CheckStatusCode(CheckContext& context) {
  EFI_STATUS_CODE_RUNTIME_PROTOCOL* statusCode = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&statusCode));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "status-code-protocol")) return;
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT32 Payload;
  } data = {{sizeof(EFI_STATUS_CODE_DATA), sizeof(UINT32), EFI_STATUS_CODE_SPECIFIC_DATA_GUID}, 0xA5A55A5A};
  // The count before the call is also the index at which the new report must appear, so the check
  // works even when earlier reports are on record.
  UINTN before = StatusCodeCount();
  statusCode->ReportStatusCode(EFI_PROGRESS_CODE, EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_ENABLE, 0, nullptr,
                               &data.Header);
  // The recorded data covers header and payload: 20 bytes of header (two 16-bit sizes and a
  // 16-byte GUID) plus 4 of payload make 24, with the payload at offset 20.
  const RecordedStatusCode* r = StatusCodeAt(before);
  context.Expect(r != nullptr && StatusCodeCount() == before + 1 && r->Type == EFI_PROGRESS_CODE &&
                     r->Value == (EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_ENABLE) && r->HasData && r->DataSize == 24 &&
                     MemoryCompare(r->Data + 20, &data.Payload, 4) == 0,
                 "status-code-recorded", "%u reports", StatusCodeCount());
  // The test report is cleared so that it is not taken for one from a driver in later checks.
  StatusCodeClear();
}

// Exercises the port in four steps: settings, loopback through the UART, injected bytes, and bytes
// from the far end of the line. The steps share one port, so each leaves loopback off and the
// capture in a state the next one can use.
void CheckSerialIo(CheckContext& context) {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = SerialIoInstall(&handle);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "serial-io-install")) return;
  EFI_SERIAL_IO_PROTOCOL* serial = nullptr;
  status = context.BootServices()->HandleProtocol(handle, &EFI_SERIAL_IO_PROTOCOL_GUID, reinterpret_cast<VOID**>(&serial));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "serial-io-protocol")) return;
  // Short waits, so that the empty reads below end quickly.
  status = serial->SetAttributes(serial, 115200, 0, 1000, DefaultParity, 0, DefaultStopBits);
  context.Expect(status == EFI_SUCCESS && serial->Mode->Timeout == 1000 && serial->Mode->DataBits == 8 &&
                     serial->Mode->Parity == NoParity && serial->Mode->StopBits == OneStopBit,
                 "serial-io-attributes", "%r", status);

  // Through the UART and back: the 16550's own loopback returns what it sends.
  SerialWrittenClear();
  UINT8 sent[] = {'f', 'w', 0x1B};
  UINT8 received[sizeof(sent)] = {};
  UINTN size = sizeof(sent);
  EFI_STATUS setStatus = serial->SetControl(serial, EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE |
                                                        EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND);
  // Both start as failures, so if loopback could not be switched on and the loop does not run, the
  // check fails too.
  EFI_STATUS writeStatus = EFI_NOT_STARTED;
  EFI_STATUS readStatus = EFI_NOT_STARTED;
  for (UINTN i = 0; i < sizeof(sent) && !EFI_ERROR(setStatus); ++i) {
    // Write and Read use the size as output as well, so it is set to 1 again before each call.
    // Reading each byte back before the next is sent stops the loop at the first byte that is
    // lost.
    size = 1;
    writeStatus = serial->Write(serial, &size, &sent[i]);
    size = 1;
    readStatus = serial->Read(serial, &size, &received[i]);
    if (EFI_ERROR(writeStatus) || EFI_ERROR(readStatus)) break;
  }
  // Loopback goes off even after a failure. While it is on, the UART is cut off from the line, and
  // the line check further down could receive nothing.
  serial->SetControl(serial, EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND);
  context.Expect(setStatus == EFI_SUCCESS && writeStatus == EFI_SUCCESS && readStatus == EFI_SUCCESS &&
                     MemoryCompare(sent, received, sizeof(sent)) == 0,
                 "serial-io-loopback", "%r %r %r, read %02x %02x %02x", setStatus, writeStatus, readStatus,
                 received[0], received[1], received[2]);
  UINTN count = 0;
  // The capture was emptied before the loop, so it must hold exactly the three bytes sent;
  // loopback writes are captured like others.
  const UINT8* written = SerialWritten(&count);
  context.Expect(count == sizeof(sent) && MemoryCompare(written, sent, sizeof(sent)) == 0, "serial-io-captured",
                 "%u bytes captured", count);

  static constexpr UINT8 kKeys[] = {0x1B, '[', 'A'};
  UINT8 keys[4] = {};
  // The buffer has room for four bytes though three are injected, which forces Read into the UART
  // wait and tests the partial count it returns with EFI_TIMEOUT.
  size = sizeof(keys);
  status = SerialInject(kKeys, sizeof(kKeys));
  EFI_STATUS read = serial->Read(serial, &size, keys);
  UINT32 control = 0;
  // Read has used up the injected bytes by now, so the input-empty bit must be set. It would stay
  // clear if one were still queued or the UART held data.
  serial->GetControl(serial, &control);
  // Three injected bytes, then nothing: the fourth byte times out.
  context.Expect(status == EFI_SUCCESS && read == EFI_TIMEOUT && size == 3 && MemoryCompare(keys, kKeys, 3) == 0 &&
                     (control & EFI_SERIAL_INPUT_BUFFER_EMPTY) != 0,
                 "serial-io-injected", "%r %r, %u bytes, control %x", status, read, size, control);
  SerialWrittenClear();

  // From the far end of the line (the runner), through QEMU's serial line into the UART.
  static constexpr UINT8 kLine[] = {'l', 'i', 'n', 'e', 0x1B, '[', 'B', 0xC3, 0xA9};
  UINT8 line[sizeof(kLine)] = {};
  const UINT32 timeout = serial->Mode->Timeout;
  // The runner needs time to react, so each byte may take up to 3 seconds. This has to come before
  // the send request, because SetAttributes clears the receive FIFO and would drop bytes that had
  // already arrived.
  status = serial->SetAttributes(serial, 115200, 0, 3000000, DefaultParity, 0, DefaultStopBits);
  EFI_STATUS fed = SerialLineSend(kLine, sizeof(kLine));
  size = sizeof(line);
  // If the settings or the request failed, the read is skipped, since it could do nothing but wait
  // out the long timeout.
  read = EFI_ERROR(status) || EFI_ERROR(fed) ? EFI_NOT_STARTED : serial->Read(serial, &size, line);
  // The short timeout saved above is put back whatever the result, so later users of the port do
  // not inherit 3-second waits.
  serial->SetAttributes(serial, 115200, 0, timeout, DefaultParity, 0, DefaultStopBits);
  context.Expect(read == EFI_SUCCESS && size == sizeof(kLine) && MemoryCompare(line, kLine, sizeof(kLine)) == 0,
                 "serial-io-line", "%r %r %r, %u bytes", status, fed, read, size);
}

// A variable first set with runtime access is replaced by one without: the implementation
// refuses the plain rewrite, ReplaceVariable deletes first.
void CheckReplaceVariable(CheckContext& context) {
  static constexpr CHAR16 kName[] = u"FwTargetSelfCheck";
  EFI_RUNTIME_SERVICES* rt = context.RuntimeServices();
  constexpr UINT32 kBoth = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  UINT8 first = 1;
  UINT8 second = 2;
  EFI_STATUS status = rt->SetVariable(kName, &kSelfCheckHobGuid, kBoth, 1, &first);
  EFI_STATUS rewrite = rt->SetVariable(kName, &kSelfCheckHobGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &second);
  context.Info("quirk SetVariable with other attributes: %r", rewrite);
  EFI_STATUS replace = ReplaceVariable(kName, &kSelfCheckHobGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &second);
  UINT32 attributes = 0;
  UINT8 value = 0;
  UINTN size = 1;
  // The value must be 2 and the runtime bit gone; a leftover of the first write would show value 1
  // or both access bits.
  EFI_STATUS read = rt->GetVariable(kName, &kSelfCheckHobGuid, &attributes, &size, &value);
  context.Expect(status == EFI_SUCCESS && replace == EFI_SUCCESS && read == EFI_SUCCESS && value == 2 &&
                     attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 "replace-variable", "%r %r %r, value %u attributes %x", status, replace, read, value, attributes);
  // Size 0 deletes the test variable, so a later run starts without it.
  rt->SetVariable(kName, &kSelfCheckHobGuid, 0, 0, nullptr);
}

// What the implementation underneath does where drivers must cope: printed, not judged.
void ReportQuirks(CheckContext& context) {
  UINT32 high = 0;
  context.Info("quirk GetNextHighMonotonicCount: %r", context.RuntimeServices()->GetNextHighMonotonicCount(&high));
  // The pointer starts at 1 so that the printed value tells a null written by the call from a
  // pointer it left alone.
  VOID* zero = reinterpret_cast<VOID*>(1);
  EFI_STATUS status = context.BootServices()->AllocatePool(EfiBootServicesData, 0, &zero);
  context.Info("quirk AllocatePool(0): %r, pointer %p", status, zero);
  if (!EFI_ERROR(status) && zero != nullptr) context.BootServices()->FreePool(zero);

  // A handle whose only protocol is uninstalled.
  static UINT8 interface;
  EFI_HANDLE handle = nullptr;
  EFI_BOOT_SERVICES* bs = context.BootServices();
  // The handle starts null, so the firmware creates a new one. The interface byte just lends its
  // address and is not read.
  status = bs->InstallProtocolInterface(&handle, &kSelfCheckHobGuid, EFI_NATIVE_INTERFACE, &interface);
  if (!EFI_ERROR(status)) {
    // This was the handle's sole protocol, and UEFI drops a handle when its last protocol goes.
    // The query that follows shows how the firmware treats the stale handle.
    bs->UninstallProtocolInterface(handle, &kSelfCheckHobGuid, &interface);
    VOID* found = nullptr;
    context.Info("quirk HandleProtocol on a handle after its last protocol went: %r",
                 bs->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &found));
  }
}

}  // namespace

// Each check returns on its own failure without stopping the others, so one broken part does not
// hide the results of the rest.
void PlatformSelfCheck(CheckContext& context) {
  CheckMemorySpace(context);
  CheckHobList(context);
  CheckPciIo(context);
  CheckSerialIo(context);
  CheckStatusCode(context);
  CheckReplaceVariable(context);
  ReportQuirks(context);
}

}  // namespace target
