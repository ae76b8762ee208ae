// PciHotPlugInit on the target: the six controller device paths byte for byte, the event
// signalled by InitializeRootHpc before it returns, and the 278-byte padding buffer.
#include "../Check.h"
#include "protocols/PciHotPlugInit.h"

namespace {

// ACPI(PNP0A03, 0) / PCI(0x1C, function) / End; the function byte is at offset 16.
constexpr UINT8 kPath[22] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                             0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x1C, 0x7F, 0xFF, 0x04, 0x00};

// The four QWORD descriptors (bus, memory, prefetchable memory, I/O) and the end tag.
constexpr UINT8 kPadding[186] = {
    // bus numbers: nothing extra
    0x8A, 0x2B, 0x00, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // memory: granularity 32, maximum 1, 16 MiB
    0x8A, 0x2B, 0x00, 0x00, 0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0,
    // prefetchable memory: type-specific flags 0x06, granularity 32, maximum 1, 16 MiB
    0x8A, 0x2B, 0x00, 0x00, 0x00, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0,
    // I/O: maximum 1, 4 KiB
    0x8A, 0x2B, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0,
    // end tag
    0x79, 0x00};

// Lives at file scope because the event is created with a null context, so the notify function has
// no other place to report to.
bool signalled = false;
VOID EFIAPI NoteSignal(EFI_EVENT, VOID*) { signalled = true; }

// The steps run in order because the later calls take their device paths from the list. A failed
// start, lookup or list ends the check early, while a failed event or padding step is recorded and
// the rest still runs.
void RunPciHotPlugInitCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("PciHotPlugInit"), EFI_SUCCESS, "start")) return;
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hp = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&hp));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  status = hp->GetRootHpcList(hp, &count, &list);
  // The count must be exactly 6 before going on: the loop below indexes entries 0 to 5 and the
  // padding call uses list[5].
  bool listOk = status == EFI_SUCCESS && count == 6 && list != nullptr;
  if (!context.Expect(listOk, "root-list", "status %r, count %u", status, static_cast<UINT32>(count))) {
    return;
  }
  bool pathsExact = true;
  for (UINTN n = 0; n < 6; ++n) {
    const auto* p = reinterpret_cast<const UINT8*>(list[n].HpcDevicePath);
    // Both fields must hold the same pointer, not just equal bytes. The &= keeps an earlier
    // mismatch from being overwritten by a later match.
    pathsExact &= list[n].HpcDevicePath == list[n].HpbDevicePath;
    // Offset 16 takes the entry's index in place of the template's 0x00, so entry 3 must hold 0x03
    // there and match kPath in the other 21 bytes.
    for (UINTN i = 0; i < sizeof kPath; ++i) pathsExact &= p[i] == (i == 16 ? static_cast<UINT8>(n) : kPath[i]);
  }
  context.Expect(pathsExact, "device-paths", "a controller path differs from PciRoot(0)/Pci(0x1C,n)");

  EFI_EVENT event = nullptr;
  status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteSignal, nullptr, &event);
  if (context.ExpectStatus(status, EFI_SUCCESS, "event")) {
    // Cleared just before the call, so a true value afterwards can only come from a signal raised
    // since this point.
    signalled = false;
    EFI_HPC_STATE state = 0;
    // The address matches the path of entry 0: device 0x1C in bits 16 to 23, function 0 in bits 8
    // to 15.
    status = hp->InitializeRootHpc(hp, list[0].HpcDevicePath, 0x001C0000, event, &state);
    context.Expect(status == EFI_SUCCESS && signalled && state == EFI_HPC_STATE_INITIALIZED, "initialize",
                   "status %r, signalled %u, state %x", status, signalled ? 1u : 0u, state);
    bs->CloseEvent(event);
  }

  VOID* padding = nullptr;
  EFI_HPC_STATE state = 0;
  // Starts at a value other than the expected EfiPaddingPciBus, so the later comparison shows that
  // the driver wrote it.
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
  status = hp->GetResourcePadding(hp, list[5].HpcDevicePath, 0x001C0500, &state, &padding, &attributes);
  if (context.Expect(status == EFI_SUCCESS && padding != nullptr, "padding", "status %r", status)) {
    const auto* p = static_cast<const UINT8*>(padding);
    // 278 doubles as "no difference", since valid offsets end at 277.
    UINTN firstDifference = 278;
    for (UINTN i = 0; i < 278 && firstDifference == 278; ++i) {
      // Offsets 0 to 185 are compared with kPadding, and the remaining 92 bytes, 186 to 277, must
      // be zero.
      if (p[i] != (i < sizeof kPadding ? kPadding[i] : 0)) firstDifference = i;
    }
    // The arguments are evaluated even on a pass, so the conditional keeps p[278], one past the
    // compared bytes, from being read.
    context.Expect(firstDifference == 278, "padding-bytes", "byte %u is %x", static_cast<UINT32>(firstDifference),
                   firstDifference < 278 ? p[firstDifference] : 0);
    context.Expect(state == 0x0003 && attributes == EfiPaddingPciBus, "padding-state", "state %x, attributes %u", state,
                   static_cast<UINT32>(attributes));
    // The caller owns the returned buffer, so it is freed here once the last byte has been
    // compared.
    bs->FreePool(padding);
  }
}

constinit const target::TargetCheck kPciHotPlugInitCheck = {
    .Driver = "PciHotPlugInit",
    .Order = target::kOrderProducer,
    .Run = RunPciHotPlugInitCheck,
};
FW_TARGET_CHECK(kPciHotPlugInitCheck);

}  // namespace
