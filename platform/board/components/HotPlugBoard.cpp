/*
 * Walks the root hot-plug controllers, initialises each one and decodes the resource padding it
 * asks for. Every exit from LateBoot stores the run, so a missing protocol or a failed list call
 * can be told apart from a boot phase that never ran. ParsePadding is static and needs only a
 * buffer and its size.
 */
#include "platform/board/components/HotPlugBoard.h"

#include <cstring>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "protocols/PciHotPlugInit.h"

namespace fwp {
namespace {

// Shared between NoteSignal and LateBoot, which clears it before each controller so that an
// earlier signal isn't counted again.
bool signalled = false;
VOID EFIAPI NoteSignal(EFI_EVENT, VOID*) { signalled = true; }

}  // namespace

std::vector<PaddingDescriptor> HotPlugBoard::ParsePadding(const uint8_t* buffer, size_t size, bool* endTagFound) {
  std::vector<PaddingDescriptor> out;
  *endTagFound = false;
  size_t at = 0;
  // at never passes size. With 46-byte descriptors and a 2-byte end tag, a 48-byte buffer yields
  // one descriptor and a complete tag at offset 46; with 47 bytes the tag is cut off and
  // endTagFound stays false.
  while (at < size) {
    if (buffer[at] == ACPI_END_TAG_DESCRIPTOR) {
      *endTagFound = at + sizeof(EFI_ACPI_END_TAG_DESCRIPTOR) <= size;
      break;
    }
    // The loop condition keeps at below size, so the subtraction can't wrap. An unknown tag or a
    // partial descriptor ends the parse, and the descriptors already read are kept.
    if (buffer[at] != ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR || size - at < sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      break;
    }
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR d;
    std::memcpy(&d, buffer + at, sizeof d);
    out.push_back({d.ResType, d.SpecificFlag, d.AddrSpaceGranularity, d.AddrRangeMax, d.AddrLen});
    at += sizeof d;
  }
  return out;
}

void HotPlugBoard::Install(Platform&, const Settings&) {
  RegisterGuidName(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, "EFI_PCI_HOT_PLUG_INIT_PROTOCOL");
}

void HotPlugBoard::LateBoot(Platform& platform) {
  HotPlugRun run;
  VOID* found = nullptr;
  if (EFI_ERROR(platform.Protocols().LocateProtocol(&EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, nullptr, &found))) {
    run_ = run;
    return;
  }
  run.protocolFound = true;
  auto* hp = static_cast<EFI_PCI_HOT_PLUG_INIT_PROTOCOL*>(found);
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  UINTN count = 0;
  EFI_HPC_LOCATION* list = nullptr;
  run.listStatus = hp->GetRootHpcList(hp, &count, &list);
  if (EFI_ERROR(run.listStatus) || list == nullptr) {
    run_ = run;
    return;
  }
  // The cap bounds the loop if the protocol reports an implausible count.
  for (UINTN i = 0; i < count && i < 64; ++i) {
    HotPlugControllerRun c;
    c.controllerPath = DevicePathToText(list[i].HpcDevicePath);
    c.busPathSame = DevicePathToText(list[i].HpbDevicePath) == c.controllerPath;
    // The controller's configuration address as the bus driver knows it: bus 0, device, function.
    uint64_t pciAddress = 0;
    // Eighteen bytes fit a 12-byte ACPI node plus a 6-byte PCI node, with the function at offset
    // 16 and the device at 17. Device 28, function 1 gives 0x1C0100. A path of another length
    // leaves the address at 0.
    if (DevicePathBytes(list[i].HpcDevicePath) == 18) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(list[i].HpcDevicePath);
      pciAddress = (uint64_t{p[17]} << 16) | (uint64_t{p[16]} << 8);
    }
    EFI_EVENT event = nullptr;
    bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoteSignal, nullptr, &event);
    signalled = false;
    c.initStatus = hp->InitializeRootHpc(hp, list[i].HpcDevicePath, pciAddress, event, &c.initState);
    // Sampled as soon as the call returns, so a signal that comes later is not recorded.
    c.eventSignalled = signalled;
    if (event != nullptr) bs->CloseEvent(event);

    VOID* padding = nullptr;
    EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciRootBridge;
    c.paddingStatus =
        hp->GetResourcePadding(hp, list[i].HpcDevicePath, pciAddress, &c.paddingState, &padding, &attributes);
    c.paddingAttributes = attributes;
    if (!EFI_ERROR(c.paddingStatus) && padding != nullptr) {
      const Allocation* block = platform.Memory().Find(padding);
      // The protocol returns no length, so it is taken from the allocation record. A pointer that
      // isn't the start of a block counts as 0 bytes, and ParsePadding then reads nothing.
      c.paddingBufferBytes = block != nullptr && block->address == reinterpret_cast<uintptr_t>(padding) ? block->size : 0;
      c.descriptors = ParsePadding(static_cast<const uint8_t*>(padding), c.paddingBufferBytes, &c.endTagFound);
      bs->FreePool(padding);
    }
    run.controllers.push_back(c);
  }
  run_ = run;
}

FW_BOARD_COMPONENT(HotPlugBoard)

}  // namespace fwp
