// The memory, I/O and copy members of the platform's PCI I/O: pass-through accesses to the
// machine, one traced access per element (8-byte memory elements as two dwords, low first).
#include "platform/core/Platform.h"
#include "platform/providers/pci/PciIoProvider.h"

#include <cstring>

namespace fwp {
namespace {

constexpr uint64_t kMemorySpaceEnd = 0x100000000ull;
constexpr uint64_t kIoSpaceEnd = 0x10000ull;

bool IsFifo(EFI_PCI_IO_PROTOCOL_WIDTH w) { return w >= EfiPciIoWidthFifoUint8 && w <= EfiPciIoWidthFifoUint64; }
bool IsFill(EFI_PCI_IO_PROTOCOL_WIDTH w) { return w >= EfiPciIoWidthFillUint8 && w <= EfiPciIoWidthFillUint64; }

}  // namespace

// Count elements between the buffer and the bus. The whole span must lie inside the space
// (memory: 4 GB, I/O: 64 KB) before anything is touched; ports have no 8-byte elements.
EFI_STATUS PciIoDevice::BarAccess(Space space, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                                  UINTN count, VOID* buffer) {
  if (buffer == nullptr || width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  if (bar != EFI_PCI_IO_PASS_THROUGH_BAR) return EFI_UNSUPPORTED;
  const uint32_t size = 1u << (width & 3);
  if (space == Space::Io && size == 8) return EFI_INVALID_PARAMETER;
  const uint64_t end = space == Space::Memory ? kMemorySpaceEnd : kIoSpaceEnd;
  const uint64_t span = IsFifo(width) || count == 0 ? size : uint64_t{size} * count;
  if (offset >= end || span > end - offset) return EFI_UNSUPPORTED;

  Machine& machine = platform_.Hardware();
  uint64_t address = offset;
  auto* element = static_cast<uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    for (uint32_t part = 0; part < size; part += 4) {
      const uint32_t partSize = size < 4 ? size : 4;
      uint32_t value = 0;
      if (write) {
        std::memcpy(&value, element + part, partSize);
        if (space == Space::Memory) machine.MemWrite(address + part, partSize, value);
        if (space == Space::Io) machine.IoWrite(static_cast<uint16_t>(address + part), partSize, value);
      } else {
        value = space == Space::Memory ? machine.MemRead(address + part, partSize)
                                   : machine.IoRead(static_cast<uint16_t>(address + part), partSize);
        std::memcpy(element + part, &value, partSize);
      }
    }
    if (!IsFifo(width)) address += size;
    if (!IsFill(width)) element += size;
  }
  return EFI_SUCCESS;
}

// Count elements from one memory range to another, each read then written; an overlapping copy
// to a higher address runs from the top down, so the result is that of a copy through a buffer.
EFI_STATUS PciIoDevice::BarCopy(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destBar, UINT64 destOffset, UINT8 srcBar,
                                UINT64 srcOffset, UINTN count) {
  if (width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  if (destBar != EFI_PCI_IO_PASS_THROUGH_BAR || srcBar != EFI_PCI_IO_PASS_THROUGH_BAR) return EFI_UNSUPPORTED;
  const uint32_t size = 1u << width;
  const uint64_t span = uint64_t{size} * count;
  if (destOffset >= kMemorySpaceEnd || span > kMemorySpaceEnd - destOffset) return EFI_UNSUPPORTED;
  if (srcOffset >= kMemorySpaceEnd || span > kMemorySpaceEnd - srcOffset) return EFI_UNSUPPORTED;
  if (count == 0 || destOffset == srcOffset) return EFI_SUCCESS;

  Machine& machine = platform_.Hardware();
  const bool downward = destOffset > srcOffset && destOffset < srcOffset + span;
  for (UINTN n = 0; n < count; ++n) {
    const UINTN i = downward ? count - 1 - n : n;
    for (uint32_t part = 0; part < size; part += 4) {
      const uint32_t partSize = size < 4 ? size : 4;
      const uint64_t at = uint64_t{i} * size + part;
      machine.MemWrite(destOffset + at, partSize, machine.MemRead(srcOffset + at, partSize));
    }
  }
  return EFI_SUCCESS;
}

template <Space space, bool write>
EFI_STATUS EFIAPI PciIoDevice::BarEntry(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                        UINT64 Offset, UINTN Count, VOID* Buffer) {
  PciIoDevice* self = FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->BarAccess(space, write, Width, BarIndex, Offset, Count, Buffer);
}
template EFI_STATUS EFIAPI PciIoDevice::BarEntry<Space::Memory, false>(
    EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*);
template EFI_STATUS EFIAPI PciIoDevice::BarEntry<Space::Memory, true>(
    EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*);
template EFI_STATUS EFIAPI PciIoDevice::BarEntry<Space::Io, false>(
    EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*);
template EFI_STATUS EFIAPI PciIoDevice::BarEntry<Space::Io, true>(
    EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*);

EFI_STATUS EFIAPI PciIoDevice::CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                                       UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  PciIoDevice* self = FromProtocol(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  return self->BarCopy(Width, DestBarIndex, DestOffset, SrcBarIndex, SrcOffset, Count);
}

}  // namespace fwp
