/*
 * Presents functions of the machine's PCI Express hierarchy as EFI_PCI_IO_PROTOCOL instances.
 * PciIoProvider finds functions and owns one PciIoDevice for each it presents; the device fills a
 * protocol table and installs it with a device path on one handle. Calls through the table arrive
 * at static entry points, which recover the device from the protocol pointer and forward to its
 * member functions. Configuration and attribute calls then become reads and writes in the
 * memory-mapped configuration window, so the command register itself holds the attribute state and
 * no copy is kept here.
 */
#include "platform/providers/pci/PciIoProvider.h"

#include <cstring>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/Platform.h"
#include "platform/machine/PciExpress.h"

namespace fwp {
namespace {

// The members this stand-in does not provide.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                  UINT64, UINT64*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MapUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*,
                                 EFI_PHYSICAL_ADDRESS*, VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnmapUnsupported(EFI_PCI_IO_PROTOCOL*, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateBufferUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                            UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeBufferUnsupported(EFI_PCI_IO_PROTOCOL*, UINTN, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetBarAttributesUnsupported(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) {
  return EFI_UNSUPPORTED;
}

// Command register bits behind each supported attribute.
constexpr uint16_t CommandBitsOf(UINT64 attributes) {
  // Attributes other than these three contribute no bits, so AttributeOperation rejects
  // unsupported ones before relying on the result.
  uint16_t bits = 0;
  if ((attributes & EFI_PCI_IO_ATTRIBUTE_IO) != 0) bits |= PciFunction::kCommandIoSpace;
  if ((attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) != 0) bits |= PciFunction::kCommandMemorySpace;
  if ((attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) != 0) bits |= PciFunction::kCommandBusMaster;
  return bits;
}
constexpr UINT64 AttributesOf(uint16_t command) {
  // The reverse of CommandBitsOf; other command register bits are not reported.
  UINT64 attributes = 0;
  if ((command & PciFunction::kCommandIoSpace) != 0) attributes |= EFI_PCI_IO_ATTRIBUTE_IO;
  if ((command & PciFunction::kCommandMemorySpace) != 0) attributes |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if ((command & PciFunction::kCommandBusMaster) != 0) attributes |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return attributes;
}

}  // namespace

PciIoDevice::PciIoDevice(Platform& platform, uint8_t bus, uint8_t device, uint8_t function)
    : platform_(platform), bus_(bus), device_(device), function_(function) {
  EFI_PCI_IO_PROTOCOL& p = record_.protocol;
  // Clears the whole table first, so a member not assigned below is null rather than
  // indeterminate. Operations that are not provided still get a function, which lets a caller
  // receive EFI_UNSUPPORTED instead of jumping through a null pointer.
  std::memset(&p, 0, sizeof p);
  p.PollMem = PollUnsupported;
  p.PollIo = PollUnsupported;
  p.Mem = {BarEntry<Space::Memory, false>, BarEntry<Space::Memory, true>};
  p.Io = {BarEntry<Space::Io, false>, BarEntry<Space::Io, true>};
  p.Pci = {PciRead, PciWrite};
  p.CopyMem = CopyMem;
  p.Map = MapUnsupported;
  p.Unmap = UnmapUnsupported;
  p.AllocateBuffer = AllocateBufferUnsupported;
  p.FreeBuffer = FreeBufferUnsupported;
  p.Flush = Flush;
  p.GetLocation = GetLocation;
  p.Attributes = Attributes;
  p.GetBarAttributes = GetBarAttributesUnsupported;
  p.SetBarAttributes = SetBarAttributesUnsupported;
  p.RomSize = 0;
  p.RomImage = nullptr;
  record_.signature = kSignature;
  // The record points back at this object, so the object must stay at one address while the
  // protocol is in use.
  record_.owner = this;
  path_ = DevicePathBuilder().PciRoot(0).Pci(device, function).Build();
}

EFI_STATUS PciIoDevice::Install() {
  ProtocolDatabase& db = platform_.Protocols();
  // The status is held until after PopRunning, so the push is undone when installation returns an
  // error too. The database receives pointers into this object, to record_ and to path_'s data, so
  // both must outlive the installation.
  db.PushRunning("pci-bus");
  EFI_STATUS status = db.InstallMultiple(
      &handle_, {{&EFI_PCI_IO_PROTOCOL_GUID, &record_.protocol}, {&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data()}});
  db.PopRunning();
  return status;
}

PciIoDevice* PciIoDevice::FromProtocol(EFI_PCI_IO_PROTOCOL* protocol) {
  if (protocol == nullptr) return nullptr;
  // The cast works only while the protocol is the first member of Record. The signature is
  // compared before owner is used, and a mismatch gives nullptr, which the entry points turn into
  // EFI_INVALID_PARAMETER.
  auto* record = reinterpret_cast<Record*>(protocol);
  return record->signature == kSignature ? record->owner : nullptr;
}

uint64_t PciIoDevice::ConfigAddress(uint32_t reg) const {
  // Offsets in the 4 KB space need only 12 bits, so the 16-bit cast loses nothing for them.
  return PciExpressWindow::Address(bus_, device_, function_, static_cast<uint16_t>(reg));
}

// Count elements of 1, 2 or 4 bytes between the buffer and configuration space, each one
// access of its width through the window. 8-byte elements do not exist in configuration space.
// The whole span must lie in the function's 4 KB and the offset must suit the width.
EFI_STATUS PciIoDevice::ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                     VOID* buffer) {
  if (buffer == nullptr || width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  // The widths come in groups of four (plain, FIFO, fill), so the low two bits give the size in
  // each group: EfiPciIoWidthFifoUint16 is 5, 5 & 3 is 1, and the size is 2.
  const uint32_t size = 1u << (width & 3);
  if (size == 8) return EFI_INVALID_PARAMETER;
  const bool fifo = width >= EfiPciIoWidthFifoUint8 && width <= EfiPciIoWidthFifoUint64;
  const bool fill = width >= EfiPciIoWidthFillUint8 && width <= EfiPciIoWidthFillUint64;
  // For example, a 4-byte access at offset 6 leaves 6 & 3 = 2 and is refused.
  if ((offset & (size - 1)) != 0) return EFI_UNSUPPORTED;
  // A FIFO access stays on one register, so its span is one element whatever the count. Eight FIFO
  // dwords at 0xFFC end at 0x1000 and fit, while two plain dwords there would end at 0x1004 and
  // are refused.
  const uint64_t span = fifo ? size : uint64_t{size} * count;
  if (uint64_t{offset} + span > kConfigSpaceSize) return EFI_UNSUPPORTED;

  Machine& machine = platform_.Hardware();
  uint32_t reg = offset;
  auto* element = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    if (write) {
      // Elements of 1 or 2 bytes fill only part of value, so the rest must start as zero. memcpy
      // also allows a buffer of any alignment.
      uint32_t value = 0;
      std::memcpy(&value, element, size);
      machine.MemWrite(ConfigAddress(reg), size, value);
    } else {
      uint32_t value = machine.MemRead(ConfigAddress(reg), size);
      std::memcpy(element, &value, size);
    }
    // Plain widths advance both sides. Three FillUint16 writes at 0x10 send the same two buffer
    // bytes to 0x10, 0x12 and 0x14; three FifoUint16 writes send successive elements to 0x10. A
    // fill read leaves only the last value in the buffer.
    if (!fifo) reg += size;
    if (!fill) element += size;
  }
  return EFI_SUCCESS;
}

// Attributes kept in the command register: Get reads them back, Set writes exactly the given
// ones, Enable and Disable change only the given ones. Attributes outside kSupportedAttributes
// are EFI_UNSUPPORTED.
EFI_STATUS PciIoDevice::AttributeOperation(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                           UINT64* result) {
  if (operation >= EfiPciIoAttributeOperationMaximum) return EFI_INVALID_PARAMETER;
  Machine& machine = platform_.Hardware();
  const uint64_t commandAddress = ConfigAddress(PciFunction::kCommand);
  // The access is 2 bytes wide to leave out the status register in the upper half of the same
  // dword, where writing back a set bit can clear it.
  const uint16_t command = static_cast<uint16_t>(machine.MemRead(commandAddress, 2));
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      // Only Get and Supported need result; the other operations ignore it.
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = operation == EfiPciIoAttributeOperationGet ? AttributesOf(command) : kSupportedAttributes;
      return EFI_SUCCESS;
    default:
      break;
  }
  // Refused before any write, so a request mixing supported and unsupported attributes changes
  // nothing.
  if ((attributes & ~kSupportedAttributes) != 0) return EFI_UNSUPPORTED;
  const uint16_t bits = CommandBitsOf(attributes);
  // Set may clear only these bits; the rest of the command register is carried over. If memory and
  // bus master are on and all three attributes are supported, Set with I/O leaves I/O alone on,
  // Enable with I/O leaves all three on, and Disable with memory leaves bus master.
  const uint16_t managed = CommandBitsOf(kSupportedAttributes);
  uint16_t updated = command;
  if (operation == EfiPciIoAttributeOperationSet) updated = static_cast<uint16_t>((command & ~managed) | bits);
  if (operation == EfiPciIoAttributeOperationEnable) updated = static_cast<uint16_t>(command | bits);
  if (operation == EfiPciIoAttributeOperationDisable) updated = static_cast<uint16_t>(command & ~bits);
  if (updated != command) machine.MemWrite(commandAddress, 2, updated);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevice::PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                       UINTN Count, VOID* Buffer) {
  PciIoDevice* self = FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->ConfigAccess(false, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciIoDevice::PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                        UINTN Count, VOID* Buffer) {
  PciIoDevice* self = FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->ConfigAccess(true, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciIoDevice::GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                           UINTN* Function) {
  PciIoDevice* self = FromProtocol(This);
  // All four outputs are required and checked together, so a failed call writes none of them.
  if (self == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = self->bus_;
  *Device = self->device_;
  *Function = self->function_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciIoDevice::Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                          UINT64 Attributes, UINT64* Result) {
  PciIoDevice* self = FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->AttributeOperation(Operation, Attributes, Result);
}

// Nothing is posted or buffered between the processor and the window.
EFI_STATUS EFIAPI PciIoDevice::Flush(EFI_PCI_IO_PROTOCOL* This) {
  return FromProtocol(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

PciIoDevice* PciIoProvider::Add(uint8_t bus, uint8_t device, uint8_t function) {
  // Returns nullptr when there is no function at this location or when installation fails; in the
  // second case the new device is destroyed on return.
  if (platform_.Hardware().Pcie().Find(bus, device, function) == nullptr) return nullptr;
  auto presented = std::make_unique<PciIoDevice>(platform_, bus, device, function);
  if (EFI_ERROR(presented->Install())) return nullptr;
  // Moving the unique_ptr leaves the device where it is, so the installed pointers stay valid as
  // devices_ grows. The returned pointer does not pass ownership.
  devices_.push_back(std::move(presented));
  return devices_.back().get();
}

bool PciIoProvider::AlreadyPresented(uint8_t bus, uint8_t device, uint8_t function) const {
  ProtocolDatabase& db = platform_.Protocols();
  // Searches the protocol database rather than devices_, so instances installed by other code
  // count as well. Handles that cannot report a location are skipped.
  for (EFI_HANDLE h : db.HandlesWith(EFI_PCI_IO_PROTOCOL_GUID)) {
    VOID* interface = nullptr;
    if (EFI_ERROR(db.HandleProtocol(h, &EFI_PCI_IO_PROTOCOL_GUID, &interface)) || interface == nullptr) continue;
    auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
    if (pciIo->GetLocation == nullptr) continue;
    UINTN s = 0, b = 0, d = 0, f = 0;
    if (EFI_ERROR(pciIo->GetLocation(pciIo, &s, &b, &d, &f))) continue;
    if (s == 0 && b == bus && d == device && f == function) return true;
  }
  return false;
}

size_t PciIoProvider::AddAll(uint8_t bus) {
  size_t added = 0;
  // Walks the 32 x 8 = 256 device and function slots of a bus, without assuming that function 0 is
  // present.
  for (uint8_t device = 0; device < 32; ++device) {
    for (uint8_t function = 0; function < 8; ++function) {
      if (platform_.Hardware().Pcie().Find(bus, device, function) == nullptr) continue;
      // Add makes no duplicate check of its own, so this one keeps a repeated call from presenting
      // a function twice.
      if (AlreadyPresented(bus, device, function)) continue;
      // A failed installation is left out of the count and does not stop the scan.
      if (Add(bus, device, function) != nullptr) ++added;
    }
  }
  return added;
}

}  // namespace fwp
