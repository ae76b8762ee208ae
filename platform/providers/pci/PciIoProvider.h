// The platform's PCI bus driver stand-in: EFI_PCI_IO_PROTOCOL and a device path on one
// controller handle per PCI function of the machine's configuration window. Configuration
// reads and writes go to the window as the processor would make them (and appear in the
// machine's trace); attributes map onto the command register. Memory and I/O accesses and
// copies reach the machine through the pass-through BAR (the offset is the address, as for a
// display adapter's legacy ranges); the function's own BARs are not decoded and give
// EFI_UNSUPPORTED. Polling, DMA and BAR attribute members are not provided either.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "efi/Efi.h"
#include "platform/machine/Machine.h"
#include "protocols/PciIo.h"

namespace fwp {

class Platform;

class PciIoDevice {
 public:
  // Largest configuration space of a function in the PCI Express window.
  static constexpr uint32_t kConfigSpaceSize = 4096;
  // What Attributes supports: the command register's decode and bus-master enables.
  static constexpr UINT64 kSupportedAttributes =
      EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;

  PciIoDevice(Platform& platform, uint8_t bus, uint8_t device, uint8_t function);
  PciIoDevice(const PciIoDevice&) = delete;
  PciIoDevice& operator=(const PciIoDevice&) = delete;

  // Installs the protocol and PciRoot(0)/Pci(device,function) on a new handle.
  EFI_STATUS Install();

  EFI_HANDLE Handle() const { return handle_; }
  EFI_PCI_IO_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::vector<uint8_t>& DevicePath() const { return path_; }
  uint8_t Bus() const { return bus_; }
  uint8_t Device() const { return device_; }
  uint8_t Function() const { return function_; }

  // The device behind a PCI I/O interface this provider made, or null.
  static PciIoDevice* FromProtocol(EFI_PCI_IO_PROTOCOL* protocol);

 private:
  struct Record {
    EFI_PCI_IO_PROTOCOL protocol;  // first: the interface's address is the record's
    uint32_t signature;
    PciIoDevice* owner;
  };
  static constexpr uint32_t kSignature = 0x6F696370;  // "pcio"

  EFI_STATUS ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, VOID* buffer);
  EFI_STATUS AttributeOperation(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                UINT64* result);
  uint64_t ConfigAddress(uint32_t reg) const;

  // Pass-through memory and I/O accesses (PciIoMemoryAccess.cpp).
  EFI_STATUS BarAccess(Space space, bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count,
                       VOID* buffer);
  EFI_STATUS BarCopy(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 destBar, UINT64 destOffset, UINT8 srcBar,
                     UINT64 srcOffset, UINTN count);
  // Mem.Read, Mem.Write, Io.Read and Io.Write: one entry point per space and direction.
  template <Space space, bool write>
  static EFI_STATUS EFIAPI BarEntry(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                    UINT64 Offset, UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBarIndex,
                                   UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset, UINTN Count);

  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                    UINTN Count, VOID* Buffer);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function);
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                      UINT64 Attributes, UINT64* Result);
  static EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL* This);

  Platform& platform_;
  uint8_t bus_;
  uint8_t device_;
  uint8_t function_;
  Record record_;
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
};

class PciIoProvider {
 public:
  explicit PciIoProvider(Platform& platform) : platform_(platform) {}

  // Presents one function of the configuration window; null when the window has no function
  // there or the installation failed.
  PciIoDevice* Add(uint8_t bus, uint8_t device, uint8_t function);
  // Presents every function on `bus` that no PCI I/O protocol presents yet; returns how many
  // were added.
  size_t AddAll(uint8_t bus = 0);

  const std::vector<std::unique_ptr<PciIoDevice>>& Devices() const { return devices_; }

 private:
  bool AlreadyPresented(uint8_t bus, uint8_t device, uint8_t function) const;

  Platform& platform_;
  std::vector<std::unique_ptr<PciIoDevice>> devices_;
};

}  // namespace fwp
