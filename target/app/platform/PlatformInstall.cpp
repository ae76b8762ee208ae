// Puts the application's platform parts in place and works around the quirks of the
// implementation underneath.
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"

namespace target {

EFI_STATUS DxeServicesInstall(EFI_SYSTEM_TABLE* systemTable);
EFI_STATUS HobListInstall(EFI_SYSTEM_TABLE* systemTable);
EFI_STATUS StatusCodeInstall(EFI_BOOT_SERVICES* bs);

namespace {

constexpr UINT32 kPciVendorId = 0x00;
constexpr UINT32 kPciClassRevision = 0x08;
constexpr UINT32 kPciHeaderType = 0x0E;
constexpr UINT8 kHeaderMultiFunction = 0x80;
constexpr UINT32 kPciBar0 = 0x10;
constexpr UINT32 kPciBarCount = 6;
constexpr UINT32 kBarIoSpace = 0x1;
constexpr UINT32 kBarMemoryType64 = 0x4;
// The low four bits of a memory BAR hold type and prefetch flags, so they are masked off to leave
// the address.
constexpr UINT32 kBarMemoryAddressMask = ~0xFu;

// Lists bus 0 (one INFO line per function) and reports whether any memory BAR lies in the
// window the memory space hands out; such an overlap would make the window unusable.
bool ListBusZero() {
  bool windowFree = true;
  for (UINTN device = 0; device < 32; ++device) {
    for (UINTN function = 0; function < 8; ++function) {
      UINT32 id = MmioRead32(PcieConfigAddress(device, function, kPciVendorId));
      if ((id & 0xFFFF) == 0xFFFF) {
        // A vendor ID of FFFF means that nothing answers. A PCI device must implement function 0,
        // so its absence ends the device, while a gap at a higher function is legal and is just
        // skipped.
        if (function == 0) break;
        continue;
      }
      UINT32 classRevision = MmioRead32(PcieConfigAddress(device, function, kPciClassRevision));
      // The shift drops the revision byte: a register value of 04030001 prints as class 040300.
      Print("TARGET INFO pci device %u function %u: id %08x class %06x", device, function, id, classRevision >> 8);
      for (UINT32 i = 0; i < kPciBarCount; ++i) {
        UINT32 bar = MmioRead32(PcieConfigAddress(device, function, kPciBar0 + 4 * i));
        if (bar == 0) continue;
        Print(" bar%u %08x", i, bar);
        if ((bar & kBarIoSpace) == 0) {
          UINT64 base = bar & kBarMemoryAddressMask;
          // A 64-bit BAR takes two slots, with the upper half of the address in the second. Slots
          // holding fe00000c and 00000001 give base 1fe000000, and the extra increment keeps the
          // upper half from being read as a BAR of its own. The bound on i keeps the pair within
          // the six slots.
          if ((bar & kBarMemoryType64) != 0 && i + 1 < kPciBarCount) {
            base |= static_cast<UINT64>(MmioRead32(PcieConfigAddress(device, function, kPciBar0 + 4 * (i + 1)))) << 32;
            ++i;
          }
          if (base >= kMmioWindowBase && base < kMmioWindowBase + kMmioWindowLength) windowFree = false;
        }
      }
      Print("\n");
      UINT8 headerType = MmioRead8(PcieConfigAddress(device, function, kPciHeaderType));
      // A device without the multi-function bit may answer at function numbers it does not have,
      // so the scan stops after function 0.
      if (function == 0 && (headerType & kHeaderMultiFunction) == 0) break;
    }
  }
  return windowFree;
}

}  // namespace

EFI_STATUS PlatformInstall(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  EFI_BOOT_SERVICES* bs = systemTable->BootServices;
  // The bus is checked before anything is installed, so a refusal here leaves no platform part
  // behind.
  if (!ListBusZero()) {
    Print("TARGET INFO a BAR lies in the memory-space window %08x..%08x\n", static_cast<UINT32>(kMmioWindowBase),
          static_cast<UINT32>(kMmioWindowBase + kMmioWindowLength - 1));
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS status = DxeServicesInstall(systemTable);
  Print("TARGET INFO platform DXE services table: %r\n", status);
  if (EFI_ERROR(status)) return status;
  status = HobListInstall(systemTable);
  Print("TARGET INFO platform HOB list: %r, %u bytes, memory total %llx\n", status, HobListSize(), HobMemoryTotal());
  if (EFI_ERROR(status)) return status;
  status = StatusCodeInstall(bs);
  Print("TARGET INFO platform status code protocol: %r\n", status);
  return status;
}

// At TPL_NOTIFY, protocol notifications queued by the install at that level or below wait until
// RestoreTPL, so they find the install call already finished.
EFI_STATUS InstallAtRaisedTpl(EFI_HANDLE* handle, const EFI_GUID* protocol, VOID* interface) {
  EFI_TPL old = TheBootServices->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS status = TheBootServices->InstallProtocolInterface(handle, protocol, EFI_NATIVE_INTERFACE, interface);
  TheBootServices->RestoreTPL(old);
  return status;
}

// Restoring the level lets event notifications that are pending above the caller's own TPL run
// before this returns.
void Settle() {
  EFI_TPL old = TheBootServices->RaiseTPL(TPL_HIGH_LEVEL);
  TheBootServices->RestoreTPL(old);
}

EFI_STATUS ReplaceVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size, const VOID* data) {
  UINT32 existing = 0;
  UINTN existingSize = 0;
  // A zero size with no buffer asks just for existence and attributes: a variable that has data
  // answers EFI_BUFFER_TOO_SMALL. Other results, such as EFI_NOT_FOUND, skip the delete.
  EFI_STATUS status = TheRuntimeServices->GetVariable(name, guid, &existing, &existingSize, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL || status == EFI_SUCCESS) {
    // Size 0 deletes. The call passes the variable's own attributes, since a mismatch with the
    // stored ones can be refused. EFI_NOT_FOUND is accepted because the variable is then gone
    // anyway.
    status = TheRuntimeServices->SetVariable(name, guid, existing, 0, nullptr);
    if (EFI_ERROR(status) && status != EFI_NOT_FOUND) return status;
  }
  return TheRuntimeServices->SetVariable(name, guid, attributes, size, data);
}

}  // namespace target
