// The platform's serial port driver: EFI_SERIAL_IO_PROTOCOL and a device path
// Acpi(PNP0501,<index>)/Uart(baud,data,parity,stop) on one controller handle per 16550 port. Every
// member works the UART through the machine's I/O ports (traced like a driver's accesses); Mode
// always holds what the UART is programmed with, and the Uart node of the path follows it.
// Read and Write wait for each byte at most Mode.Timeout microseconds, in Stalls on the virtual
// clock. A hot-plug port also carries the hot-plug marker protocol (no interface).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "efi/Efi.h"
#include "protocols/HotPlugDevice.h"
#include "protocols/SerialIo.h"

namespace fwp {

class Platform;

// EISA identifier of a 16550-compatible serial port (PNP0501), as an ACPI node's HID.
inline constexpr uint32_t kSerialPortHid = 0x050141D0;

class SerialIoPort {
 public:
  static constexpr UINT64 kDefaultBaudRate = 115200;
  static constexpr UINT32 kDefaultTimeout = 1000000;  // microseconds
  static constexpr UINT32 kMaxTimeout = 100000000;
  static constexpr UINT32 kDefaultDataBits = 8;
  // Control bits SetControl accepts; GetControl also reports the modem inputs and the buffers.
  static constexpr UINT32 kSettableControls =
      EFI_SERIAL_REQUEST_TO_SEND | EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;
  static constexpr UINT32 kControlMask = kSettableControls | EFI_SERIAL_CLEAR_TO_SEND | EFI_SERIAL_DATA_SET_READY |
                                         EFI_SERIAL_RING_INDICATE | EFI_SERIAL_CARRIER_DETECT |
                                         EFI_SERIAL_INPUT_BUFFER_EMPTY | EFI_SERIAL_OUTPUT_BUFFER_EMPTY;

  // `base`: the UART's first port; `index`: the ACPI node's UID (0 for COM1, 1 for COM2).
  SerialIoPort(Platform& platform, uint16_t base, uint32_t index);
  SerialIoPort(const SerialIoPort&) = delete;
  SerialIoPort& operator=(const SerialIoPort&) = delete;

  // Checks that a UART answers at the base (its scratch register keeps a value), programs it
  // with the default settings and installs the protocol and the path (and the hot-plug marker)
  // on a new handle. EFI_NOT_FOUND when no UART answers.
  EFI_STATUS Install(bool hotPlug = false);

  EFI_HANDLE Handle() const { return handle_; }
  EFI_SERIAL_IO_PROTOCOL* Protocol() { return &record_.protocol; }
  const SERIAL_IO_MODE& Mode() const { return mode_; }
  // The installed path, end node included (the Uart node follows SetAttributes).
  const std::vector<uint8_t>& DevicePath() const { return path_; }
  uint16_t Base() const { return base_; }
  uint32_t Index() const { return index_; }
  bool HotPlug() const { return hotPlug_; }

  // The port behind a serial I/O interface this provider made, or null.
  static SerialIoPort* FromProtocol(EFI_SERIAL_IO_PROTOCOL* protocol);

 private:
  struct Record {
    EFI_SERIAL_IO_PROTOCOL protocol;  // first: the interface's address is the record's
    uint32_t signature;
    SerialIoPort* owner;
  };
  static constexpr uint32_t kSignature = 0x6F697273;  // "srio"

  uint8_t In(uint16_t reg);
  void Out(uint16_t reg, uint8_t value);
  uint8_t ReadLineStatus();
  bool WaitLineStatus(uint8_t bits);
  void Program();
  void UpdatePath();
  UINTN CharacterTime() const;

  EFI_STATUS DoReset();
  EFI_STATUS DoSetAttributes(UINT64 baudRate, UINT32 receiveFifoDepth, UINT32 timeout, EFI_PARITY_TYPE parity,
                             UINT8 dataBits, EFI_STOP_BITS_TYPE stopBits);
  EFI_STATUS DoSetControl(UINT32 control);
  EFI_STATUS DoGetControl(UINT32* control);
  EFI_STATUS DoWrite(UINTN* bufferSize, VOID* buffer);
  EFI_STATUS DoRead(UINTN* bufferSize, VOID* buffer);

  static EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                         UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                         EFI_STOP_BITS_TYPE StopBits);
  static EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control);
  static EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control);
  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  static EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);

  Platform& platform_;
  uint16_t base_;
  uint32_t index_;
  bool hotPlug_ = false;
  Record record_;
  SERIAL_IO_MODE mode_{};
  uint8_t lineErrors_ = 0;  // receive errors seen in line status reads, until a Read reports them
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace fwp
