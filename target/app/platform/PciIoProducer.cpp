// PCI I/O on bus 0 functions, for the drivers that bind to PCI controllers: configuration space
// through the PCI Express window, BAR space through the function's BARs (read at each access, so a
// BAR a driver moves is followed), DMA identity-mapped below 4 GB.
#include "../Console.h"
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/PciIo.h"

namespace target {
namespace {

// Configuration space registers of a PCI function.
namespace PciConfig {
constexpr UINT32 kVendorId = 0x00;
// Reads and writes here are 16 bits wide, so the status register in the upper half of this dword
// is left alone.
constexpr UINT32 kCommand = 0x04;
constexpr UINT32 kBar0 = 0x10;
// Six 32-bit slots; a 64-bit BAR takes two of them.
constexpr UINT32 kBarCount = 6;
constexpr UINT32 kSpaceSize = 0x1000;  // PCI Express extended configuration space
// A configuration read of an absent function returns all ones, and no vendor has this ID.
constexpr UINT16 kNoDevice = 0xFFFF;
}  // namespace PciConfig

namespace PciCommand {
constexpr UINT16 kIoSpace = 0x0001;
constexpr UINT16 kMemorySpace = 0x0002;
constexpr UINT16 kBusMaster = 0x0004;
}  // namespace PciCommand

namespace PciBar {
constexpr UINT32 kIoSpace = 0x1;
constexpr UINT32 kIoAddressMask = ~0x3u;
// Bits 1 and 2 of a memory BAR give its width. Bit 3 is the prefetchable flag, which is why the
// address mask clears four bits.
constexpr UINT32 kMemoryTypeMask = 0x6;
constexpr UINT32 kMemoryType64 = 0x4;
constexpr UINT32 kMemoryAddressMask = ~0xFu;
}  // namespace PciBar

constexpr UINT32 kPciRootHid = 0x0A0341D0;  // EISA PNP0A03, the PCI root bridge
constexpr UINT32 kPciIoSignature = 0x6F697074;  // "tpio"
constexpr UINTN kMaxDevices = 32;
// Only the I/O, memory and bus-master bits reach the command register; the ISA and VGA bits are
// accepted and remembered.
constexpr UINT64 kSupportedAttributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                                        EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_ISA_IO |
                                        EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                        EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO;

#pragma pack(push, 1)
struct PciDevicePath {
  ACPI_HID_DEVICE_PATH Root;
  PCI_DEVICE_PATH Pci;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// 12 bytes for the ACPI node, 6 for the PCI node and 4 for the end node. Code that walks a device
// path steps by each node's stored length, so the nodes must be contiguous.
static_assert(sizeof(PciDevicePath) == 22);
#pragma pack(pop)

// Filled once by SizeBars. It holds the kind and size but no address, because BarBase reads the
// address at each use. An entry that stays zeroed is not present, which includes the slot holding
// the upper half of a 64-bit BAR.
struct BarInfo {
  bool Present;
  bool Io;
  bool Is64;
  UINT64 Length;
};

// One pool block per function. The protocol database keeps pointers to Protocol and Path inside
// it, so the block must stay allocated and in place while they are installed.
struct PciIoDevice {
  UINT32 Signature;
  EFI_PCI_IO_PROTOCOL Protocol;
  EFI_HANDLE Handle;
  UINT8 Device;
  UINT8 Function;
  UINT64 Attributes;
  BarInfo Bars[PciConfig::kBarCount];
  PciDevicePath Path;
};

// The first gDeviceCount slots are filled, each after its protocols were installed successfully.
// PciIoInstall searches them so that a function is published only once.
constinit PciIoDevice* gDevices[kMaxDevices] = {};
constinit UINTN gDeviceCount = 0;

// Steps back from the embedded Protocol field to its record. It works only for the pointer that
// was installed, not for a caller's copy of the structure.
PciIoDevice* DeviceOf(EFI_PCI_IO_PROTOCOL* protocol) {
  return RecordFromField<PciIoDevice>(protocol, offsetof(PciIoDevice, Protocol));
}

UINTN ConfigAddress(const PciIoDevice* d, UINT32 offset) { return PcieConfigAddress(d->Device, d->Function, offset); }

UINT32 ConfigRead32(const PciIoDevice* d, UINT32 offset) { return MmioRead32(ConfigAddress(d, offset)); }

// The width enumeration repeats 8, 16, 32 and 64 bits for the normal, FIFO and fill groups, so the
// low two bits give the size: EfiPciIoWidthFifoUint32 is 6, 6 & 3 = 2, hence 4 bytes.
UINTN UnitOf(EFI_PCI_IO_PROTOCOL_WIDTH width) { return static_cast<UINTN>(1) << (width & 3); }
bool IsFifo(EFI_PCI_IO_PROTOCOL_WIDTH width) { return width >= EfiPciIoWidthFifoUint8 && width <= EfiPciIoWidthFifoUint64; }
bool IsFill(EFI_PCI_IO_PROTOCOL_WIDTH width) { return width >= EfiPciIoWidthFillUint8 && width <= EfiPciIoWidthFillUint64; }

// Sizes each BAR the standard way: decoding off, all ones written, the read-back masked, the
// original value and command register restored.
void SizeBars(PciIoDevice* d) {
  UINTN commandAddress = ConfigAddress(d, PciConfig::kCommand);
  UINT16 command = MmioRead16(commandAddress);
  // While a BAR holds all ones the function would decode a bogus address, so its I/O and memory
  // decoding stay off until every BAR is restored.
  MmioWrite16(commandAddress, command & ~(PciCommand::kIoSpace | PciCommand::kMemorySpace));
  for (UINT32 i = 0; i < PciConfig::kBarCount; ++i) {
    UINTN address = ConfigAddress(d, PciConfig::kBar0 + 4 * i);
    UINT32 original = MmioRead32(address);
    MmioWrite32(address, 0xFFFFFFFF);
    UINT32 probe = MmioRead32(address);
    // Restored before the probe is judged, so the early `continue` below cannot leave a BAR
    // holding ones.
    MmioWrite32(address, original);
    BarInfo& bar = d->Bars[i];
    // Zero means no address bit is writable, so the slot is unimplemented. The entry keeps its
    // zeroed state.
    if (probe == 0 || probe == 0xFFFFFFFF) continue;
    if ((original & PciBar::kIoSpace) != 0) {
      // An I/O BAR may implement only its low 16 address bits, so the upper half is forced to
      // ones. Both 0xFFE1 and 0xFFFFFFE1 give the mask 0xFFFFFFE0, and ~mask + 1 is 32 ports.
      UINT32 mask = (probe & PciBar::kIoAddressMask) | 0xFFFF0000u;
      bar = BarInfo{true, true, false, static_cast<UINT64>(~mask) + 1};
      continue;
    }
    UINT64 mask = probe & PciBar::kMemoryAddressMask;
    // The last slot has no partner for an upper half, so it is not treated as 64-bit.
    bool is64 = (original & PciBar::kMemoryTypeMask) == PciBar::kMemoryType64 && i + 1 < PciConfig::kBarCount;
    if (is64) {
      UINTN upperAddress = ConfigAddress(d, PciConfig::kBar0 + 4 * (i + 1));
      UINT32 upper = MmioRead32(upperAddress);
      MmioWrite32(upperAddress, 0xFFFFFFFF);
      UINT64 upperProbe = MmioRead32(upperAddress);
      MmioWrite32(upperAddress, upper);
      // The size may lie wholly in the upper half: for an 8 GB BAR the low address bits read back
      // as zero and the upper half as 0xFFFFFFFE, so ~mask + 1 is 0x200000000.
      mask |= upperProbe << 32;
    } else {
      // A 32-bit BAR has no upper half, so ones stand in for it. A probe of 0xFFFE0000 then gives
      // ~mask + 1 = 0x20000, or 128 KB.
      mask |= 0xFFFFFFFF00000000ull;
    }
    bar = BarInfo{true, false, is64, ~mask + 1};
    // The next slot is the upper half of this BAR and must not be sized as one of its own.
    if (is64) ++i;
  }
  MmioWrite16(commandAddress, command);
}

// `index` must name a present BAR, which Resolve checks first. For a 64-bit BAR the next slot
// supplies bits 32 to 63.
UINT64 BarBase(const PciIoDevice* d, UINT8 index) {
  UINT32 low = ConfigRead32(d, PciConfig::kBar0 + 4 * index);
  if (d->Bars[index].Io) return low & PciBar::kIoAddressMask;
  UINT64 base = low & PciBar::kMemoryAddressMask;
  if (d->Bars[index].Is64) base |= static_cast<UINT64>(ConfigRead32(d, PciConfig::kBar0 + 4 * (index + 1))) << 32;
  return base;
}

// The absolute address of `count` units at (bar, offset), checked against the BAR's size and
// kind. EFI_PCI_IO_PASS_THROUGH_BAR takes the offset as the address (legacy ranges).
EFI_STATUS Resolve(const PciIoDevice* d, bool io, UINT8 barIndex, UINT64 offset, UINT64 span, UINT64* address) {
  // There is no BAR to check against here, so only the address-space limit below applies.
  if (barIndex == EFI_PCI_IO_PASS_THROUGH_BAR) {
    *address = offset;
  } else {
    // The kind must match too: a memory access through an I/O BAR is refused, and the reverse.
    if (barIndex >= PciConfig::kBarCount || !d->Bars[barIndex].Present || d->Bars[barIndex].Io != io) {
      return EFI_UNSUPPORTED;
    }
    UINT64 length = d->Bars[barIndex].Length;
    // Testing the offset first keeps `length - offset` from wrapping. In a 0x1000-byte BAR, offset
    // 0xFFC with a span of 8 fails, as only 4 bytes remain.
    if (offset > length || span > length - offset) return EFI_INVALID_PARAMETER;
    *address = BarBase(d, barIndex) + offset;
  }
  // Port numbers have 16 bits, and memory access stops at 4 GB. A 64-bit BAR placed above that is
  // therefore reported as unsupported, even though it was sized.
  UINT64 limit = io ? 0x10000 : 0x100000000ull;
  if (*address > limit || span > limit - *address) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

UINT64 ReadUnit(bool io, UINT64 address, UINTN unit) {
  if (io) {
    UINT16 port = static_cast<UINT16>(address);
    if (unit == 1) return PortRead8(port);
    if (unit == 2) return PortRead16(port);
    // Only 4-byte units get here: Transfer refuses 8-byte port access, and the other callers use
    // memory.
    return PortRead32(port);
  }
  UINTN a = static_cast<UINTN>(address);
  if (unit == 1) return MmioRead8(a);
  if (unit == 2) return MmioRead16(a);
  if (unit == 4) return MmioRead32(a);
  // A 64-bit unit is made of two 32-bit reads, so it is not atomic: a register that changes
  // between them can yield mixed halves.
  return MmioRead32(a) | (static_cast<UINT64>(MmioRead32(a + 4)) << 32);
}

void WriteUnit(bool io, UINT64 address, UINTN unit, UINT64 value) {
  if (io) {
    UINT16 port = static_cast<UINT16>(address);
    if (unit == 1) PortWrite8(port, static_cast<UINT32>(value));
    else if (unit == 2) PortWrite16(port, static_cast<UINT32>(value));
    else PortWrite32(port, static_cast<UINT32>(value));
    return;
  }
  UINTN a = static_cast<UINTN>(address);
  if (unit == 1) MmioWrite8(a, static_cast<UINT8>(value));
  else if (unit == 2) MmioWrite16(a, static_cast<UINT16>(value));
  else if (unit == 4) MmioWrite32(a, static_cast<UINT32>(value));
  else {
    // The low half is written first, then the high half. The device sees two separate writes.
    MmioWrite32(a, static_cast<UINT32>(value));
    MmioWrite32(a + 4, static_cast<UINT32>(value >> 32));
  }
}

// Assembles the value byte by byte, lowest first, so the caller's buffer needs no alignment. The
// bytes 34 12 become 0x1234. StoreUnit is the inverse.
UINT64 LoadUnit(const UINT8* p, UINTN unit) {
  UINT64 v = 0;
  for (UINTN i = 0; i < unit; ++i) v |= static_cast<UINT64>(p[i]) << (8 * i);
  return v;
}

void StoreUnit(UINT8* p, UINTN unit, UINT64 v) {
  for (UINTN i = 0; i < unit; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}

// Moves `count` units between the buffer and the device at `address`: normal widths step both
// sides, FIFO widths keep the device address, fill widths keep the buffer position.
void Move(bool io, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT64 address, UINTN count, VOID* buffer) {
  UINTN unit = UnitOf(width);
  auto* bytes = static_cast<UINT8*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    UINT64 at = IsFifo(width) ? address : address + static_cast<UINT64>(i) * unit;
    // With a fill width, a write repeats one value over the whole range, and a read leaves just
    // the last unit in the buffer.
    UINT8* p = IsFill(width) ? bytes : bytes + i * unit;
    if (write) {
      WriteUnit(io, at, unit, LoadUnit(p, unit));
    } else {
      StoreUnit(p, unit, ReadUnit(io, at, unit));
    }
  }
}

// Read or write `count` units in a BAR (or the pass-through range), checked against its bounds.
EFI_STATUS Transfer(EFI_PCI_IO_PROTOCOL* This, bool io, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 barIndex,
                    UINT64 offset, UINTN count, VOID* buffer) {
  if (buffer == nullptr || width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  UINTN unit = UnitOf(width);
  // x86 port instructions move at most 32 bits.
  if (io && unit == 8) return EFI_INVALID_PARAMETER;
  const PciIoDevice* d = DeviceOf(This);
  // A FIFO transfer touches one register however large the count, so it spans a single unit. 16
  // units of 4 bytes span 4 bytes as FIFO and 64 otherwise.
  UINT64 span = IsFifo(width) ? unit : static_cast<UINT64>(count) * unit;
  UINT64 address = 0;
  EFI_STATUS status = Resolve(d, io, barIndex, offset, span, &address);
  if (EFI_ERROR(status)) return status;
  Move(io, write, width, address, count, buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID* Buffer) {
  return Transfer(This, false, false, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, VOID* Buffer) {
  return Transfer(This, false, true, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINTN Count, VOID* Buffer) {
  return Transfer(This, true, false, Width, BarIndex, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, VOID* Buffer) {
  return Transfer(This, true, true, Width, BarIndex, Offset, Count, Buffer);
}

EFI_STATUS ConfigTransfer(EFI_PCI_IO_PROTOCOL* This, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                          UINTN count, VOID* buffer) {
  if (buffer == nullptr || width >= EfiPciIoWidthMaximum) return EFI_INVALID_PARAMETER;
  const PciIoDevice* d = DeviceOf(This);
  UINTN unit = UnitOf(width);
  UINT64 span = IsFifo(width) ? unit : static_cast<UINT64>(count) * unit;
  // The offset must be a multiple of the unit, and the span must end within the 4 KB space: at
  // 0xFFC one 32-bit unit fits and two do not.
  if (offset > PciConfig::kSpaceSize || span > PciConfig::kSpaceSize - offset || (offset & (unit - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The function's configuration space is one memory range in the PCI Express window.
  Move(false, write, width, ConfigAddress(d, offset), count, buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID* Buffer) {
  return ConfigTransfer(This, false, Width, Offset, Count, Buffer);
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           VOID* Buffer) {
  return ConfigTransfer(This, true, Width, Offset, Count, Buffer);
}

// Polls until (value AND mask) = value, stalling 10 us between reads; Delay is in 100 ns units.
EFI_STATUS Poll(EFI_PCI_IO_PROTOCOL* This, bool io, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 barIndex, UINT64 offset,
                UINT64 mask, UINT64 value, UINT64 delay, UINT64* result) {
  // Only the normal widths are accepted, as a poll reads a single unit.
  if (result == nullptr || width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  // One 10 us stall uses up 100 units of the delay.
  constexpr UINT64 kStepIn100ns = 100;
  for (;;) {
    EFI_STATUS status = Transfer(This, io, false, width, barIndex, offset, 1, result);
    if (EFI_ERROR(status)) return status;
    // Transfer stores only as many bytes as the unit has, so the rest of *result is cleared before
    // comparing. Eight bytes are handled apart because a shift by 64 is undefined.
    UINT64 bits = UnitOf(width) == 8 ? ~0ull : (1ull << (8 * UnitOf(width))) - 1;
    *result &= bits;
    if ((*result & mask) == value) return EFI_SUCCESS;
    // Tested after the read, so even a zero delay gets one read. A delay of 250 runs 250, 150, 50,
    // 0: four reads with three stalls between them.
    if (delay == 0) return EFI_TIMEOUT;
    delay = delay > kStepIn100ns ? delay - kStepIn100ns : 0;
    TheBootServices->Stall(10);
  }
}

EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  // Cleared up front so that a failed read leaves 0 rather than the caller's old value.
  if (Result != nullptr) *Result = 0;
  return Poll(This, false, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}
EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                         UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64* Result) {
  if (Result != nullptr) *Result = 0;
  return Poll(This, true, Width, BarIndex, Offset, Mask, Value, Delay, Result);
}

// Memory to memory within BAR space; overlapping ranges copy in the safe direction.
EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                          UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count) {
  if (Width > EfiPciIoWidthUint64) return EFI_INVALID_PARAMETER;
  const PciIoDevice* d = DeviceOf(This);
  UINTN unit = UnitOf(Width);
  UINT64 span = static_cast<UINT64>(Count) * unit;
  UINT64 destination = 0;
  UINT64 source = 0;
  EFI_STATUS status = Resolve(d, false, DestBarIndex, DestOffset, span, &destination);
  // Both ranges are resolved before the first write, so a bad source leaves the destination
  // untouched.
  if (!EFI_ERROR(status)) status = Resolve(d, false, SrcBarIndex, SrcOffset, span, &source);
  if (EFI_ERROR(status)) return status;
  // Compares absolute addresses, so an overlap reached through different BARs counts too. Copying
  // 0x1000 to 0x1004 in three 4-byte units goes from the last unit to the first; forwards, the
  // first write would destroy the second source unit.
  bool backwards = destination > source && destination < source + span;
  for (UINTN i = 0; i < Count; ++i) {
    UINT64 step = static_cast<UINT64>(backwards ? Count - 1 - i : i) * unit;
    WriteUnit(false, destination + step, unit, ReadUnit(false, source + step, unit));
  }
  return EFI_SUCCESS;
}

// DMA is identity-mapped: memory below 4 GB is what the devices see.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID* HostAddress,
                      UINTN* NumberOfBytes, EFI_PHYSICAL_ADDRESS* DeviceAddress, VOID** Mapping) {
  if (Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = reinterpret_cast<UINTN>(HostAddress);
  *Mapping = HostAddress;
  // The byte count is left as passed, which tells the caller that the whole range is mapped. The
  // mapping token holds no resources, so Unmap has nothing to release.
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL*, VOID*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 VOID** HostAddress, UINT64) {
  if (HostAddress == nullptr) return EFI_INVALID_PARAMETER;
  if (MemoryType != EfiBootServicesData && MemoryType != EfiRuntimeServicesData) return EFI_INVALID_PARAMETER;
  // AllocateMaxAddress reads this as the highest address allowed and replaces it with the address
  // chosen. The limit keeps the buffer below 4 GB, and the caller's allocation type is ignored.
  EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
  EFI_STATUS status = TheBootServices->AllocatePages(AllocateMaxAddress, MemoryType, Pages, &address);
  if (EFI_ERROR(status)) return status;
  *HostAddress = reinterpret_cast<VOID*>(static_cast<UINTN>(address));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL*, UINTN Pages, VOID* HostAddress) {
  return TheBootServices->FreePages(reinterpret_cast<UINTN>(HostAddress), Pages);
}
// With no bridge buffer or bounce copy kept here, there are no pending writes to push out.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device, UINTN* Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  const PciIoDevice* d = DeviceOf(This);
  *Segment = 0;
  *Bus = 0;
  *Device = d->Device;
  *Function = d->Function;
  return EFI_SUCCESS;
}

// Tracks the attributes; I/O, memory and bus-master decoding go to the command register.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                             UINT64 Attributes, UINT64* Result) {
  PciIoDevice* d = DeviceOf(This);
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? d->Attributes : kSupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // A request with an unsupported bit is refused whole, before the tracked set or the device
  // changes.
  if ((Attributes & ~kSupportedAttributes) != 0) return EFI_UNSUPPORTED;
  if (Operation == EfiPciIoAttributeOperationSet) d->Attributes = Attributes;
  if (Operation == EfiPciIoAttributeOperationEnable) d->Attributes |= Attributes;
  if (Operation == EfiPciIoAttributeOperationDisable) d->Attributes &= ~Attributes;
  UINTN commandAddress = ConfigAddress(d, PciConfig::kCommand);
  // The three decode bits are rebuilt from the tracked set, while the other command bits keep
  // their current values. Setting an empty set therefore turns off decoding and bus mastering.
  UINT16 command = MmioRead16(commandAddress) & ~(PciCommand::kIoSpace | PciCommand::kMemorySpace | PciCommand::kBusMaster);
  if ((d->Attributes & EFI_PCI_IO_ATTRIBUTE_IO) != 0) command |= PciCommand::kIoSpace;
  if ((d->Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) != 0) command |= PciCommand::kMemorySpace;
  if ((d->Attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) != 0) command |= PciCommand::kBusMaster;
  MmioWrite16(commandAddress, command);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

UINT64 AttributesFromCommand(UINT16 command) {
  UINT64 a = 0;
  if ((command & PciCommand::kIoSpace) != 0) a |= EFI_PCI_IO_ATTRIBUTE_IO;
  if ((command & PciCommand::kMemorySpace) != 0) a |= EFI_PCI_IO_ATTRIBUTE_MEMORY;
  if ((command & PciCommand::kBusMaster) != 0) a |= EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
  return a;
}

}  // namespace

EFI_STATUS PciIoInstall(UINTN device, UINTN function, EFI_HANDLE* handle) {
  if (handle == nullptr || device > 31 || function > 7) return EFI_INVALID_PARAMETER;
  // Installing a function again returns its existing handle. The search precedes the capacity
  // check, so this works even when the table is full.
  for (UINTN i = 0; i < gDeviceCount; ++i) {
    if (gDevices[i]->Device == device && gDevices[i]->Function == function) {
      *handle = gDevices[i]->Handle;
      return EFI_SUCCESS;
    }
  }
  if (MmioRead16(PcieConfigAddress(device, function, PciConfig::kVendorId)) == PciConfig::kNoDevice) {
    return EFI_NOT_FOUND;
  }
  if (gDeviceCount == kMaxDevices) return EFI_OUT_OF_RESOURCES;
  // Zeroed memory matters: SizeBars leaves absent BARs untouched, and the null Handle below asks
  // for a new handle.
  auto* d = static_cast<PciIoDevice*>(PoolAllocateZeroed(sizeof(PciIoDevice)));
  if (d == nullptr) return EFI_OUT_OF_RESOURCES;
  d->Signature = kPciIoSignature;
  d->Device = static_cast<UINT8>(device);
  d->Function = static_cast<UINT8>(function);
  d->Protocol = EFI_PCI_IO_PROTOCOL{
      .PollMem = PollMem,
      .PollIo = PollIo,
      .Mem = {MemRead, MemWrite},
      .Io = {IoRead, IoWrite},
      .Pci = {PciRead, PciWrite},
      .CopyMem = CopyMem,
      .Map = Map,
      .Unmap = Unmap,
      .AllocateBuffer = AllocateBuffer,
      .FreeBuffer = FreeBuffer,
      .Flush = Flush,
      .GetLocation = GetLocation,
      .Attributes = Attributes,
      .GetBarAttributes = GetBarAttributes,
      .SetBarAttributes = SetBarAttributes,
      .RomSize = 0,
      .RomImage = nullptr,
  };
  SizeBars(d);
  // Starts from what is already enabled. Otherwise a driver's first Enable of one attribute would
  // switch off the others when the command register is rebuilt.
  d->Attributes = AttributesFromCommand(MmioRead16(ConfigAddress(d, PciConfig::kCommand)));

  // Node lengths are stored as a low and a high byte; these nodes are all shorter than 256 bytes,
  // so the high byte is 0.
  d->Path.Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  d->Path.Root.HID = kPciRootHid;
  d->Path.Root.UID = 0;
  d->Path.Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
  d->Path.Pci.Function = d->Function;
  d->Path.Pci.Device = d->Device;
  d->Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};

  // Installs the device path and PCI I/O together on one new handle; if either fails, neither
  // stays installed, so the record can be freed.
  EFI_STATUS status = TheBootServices->InstallMultipleProtocolInterfaces(
      &d->Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &d->Path, &EFI_PCI_IO_PROTOCOL_GUID, &d->Protocol, nullptr);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(d);
    return status;
  }
  // Recorded only after success, so the search above never meets a freed record.
  gDevices[gDeviceCount++] = d;
  *handle = d->Handle;
  return EFI_SUCCESS;
}

}  // namespace target
