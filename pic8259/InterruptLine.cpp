// GetInterruptLine: the Interrupt Line register of a PCI function, read through its PCI I/O.
#include "Pic8259.h"
#include "protocols/PciIo.h"

namespace {
// The standard configuration header: 64 bytes, read as sixteen dwords.
constexpr UINT32 PCI_HEADER_DWORDS = 16;
constexpr UINT32 PCI_INTERRUPT_LINE = 0x3C;
static_assert(PCI_INTERRUPT_LINE < PCI_HEADER_DWORDS * 4);
}  // namespace

// The byte is returned as the register holds it, not translated to a vector. A handle without
// PCI I/O is EFI_INVALID_PARAMETER. The read's own status is not looked at; the header buffer
// starts zeroed so that a failed read yields 0 rather than whatever the stack held.
EFI_STATUS EFIAPI Legacy8259GetInterruptLine(EFI_LEGACY_8259_PROTOCOL*, EFI_HANDLE PciHandle, UINT8* Vector) {
  VOID* interface = nullptr;
  EFI_STATUS status = TheBootServices->HandleProtocol(PciHandle, &EFI_PCI_IO_PROTOCOL_GUID, &interface);
  if (EFI_ERROR(status) || interface == nullptr) return EFI_INVALID_PARAMETER;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  UINT32 header[PCI_HEADER_DWORDS] = {};
  pciIo->Pci.Read(pciIo, EfiPciIoWidthUint32, 0, PCI_HEADER_DWORDS, header);
  *Vector = reinterpret_cast<const UINT8*>(header)[PCI_INTERRUPT_LINE];
  return EFI_SUCCESS;
}
