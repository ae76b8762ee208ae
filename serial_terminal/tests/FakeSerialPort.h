// A small serial I/O controller for the terminal's tests: a handle with EFI_SERIAL_IO_PROTOCOL and
// the path Acpi(PNP0501,uid)/Uart(...), bytes to receive queued by the test, every Write kept,
// and the failures a test asks for.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/Platform.h"
#include "protocols/HotPlugDevice.h"
#include "protocols/SerialIo.h"

namespace serial_terminal_test {

// The serial protocol's functions are static; they find their port from the This pointer and work
// on its mode, receive queue and list of writes. A test queues input with Receive, the driver
// takes it out through Read, and what the driver sends is kept by Write for Sent and Writes. The
// constructor installs pointers into the object itself, so a port must stay alive and in place for
// as long as its handle is in use.
class FakeSerialPort {
 public:
  FakeSerialPort(fwp::Platform& platform, uint32_t uid, bool hotPlug = false) {
    // A timeout of 1000000 microseconds is one second; then follow 115200 baud, a 16-byte FIFO, 8
    // data bits, no parity and one stop bit.
    mode_ = {0, 1000000, 115200, 16, 8, NoParity, OneStopBit};
    record_.protocol = {SERIAL_IO_INTERFACE_REVISION, &Reset, &SetAttributes, &SetControl, &GetControl, &Write,
                        &Read, &mode_};
    record_.owner = this;
    // States the same line settings as the mode above: 1 stands for no parity and 1 for one stop
    // bit. The path must be complete before the install, which keeps a pointer to its bytes.
    path_ = fwp::DevicePathBuilder().Acpi(0x050141D0, uid).Uart(115200, 8, 1, 1).Build();
    EFI_BOOT_SERVICES* bs = platform.BootServices();
    // handle_ is still null, so this creates the handle; the final nullptr ends the argument list.
    bs->InstallMultipleProtocolInterfaces(&handle_, &EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data(),
                                          &EFI_SERIAL_IO_PROTOCOL_GUID, &record_.protocol, nullptr);
    // The handle now exists, so the marker joins it. It has no interface: its presence is the
    // whole message.
    if (hotPlug) bs->InstallProtocolInterface(&handle_, &HOT_PLUG_MARKER_GUID, EFI_NATIVE_INTERFACE, nullptr);
  }
  // A copy would leave the installed pointers and record_.owner referring to the first object.
  FakeSerialPort(const FakeSerialPort&) = delete;

  EFI_HANDLE Handle() const { return handle_; }
  EFI_SERIAL_IO_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::vector<uint8_t>& Path() const { return path_; }
  // This is the structure the protocol's Mode pointer shows to the driver, so a change made here
  // is visible to it at once.
  SERIAL_IO_MODE& Mode() { return mode_; }

  // Everything written, and each Write call's bytes.
  std::string Sent() const {
    std::string all;
    for (const auto& w : writes_) all.append(w.begin(), w.end());
    return all;
  }
  const std::vector<std::vector<uint8_t>>& Writes() const { return writes_; }
  void ClearSent() { writes_.clear(); }

  void Receive(const std::string& bytes) { rx_.insert(rx_.end(), bytes.begin(), bytes.end()); }
  size_t Pending() const { return rx_.size(); }

  // Failures: writes fail once `writesBeforeFailure` more have succeeded (-1: never).
  int writesBeforeFailure = -1;
  EFI_STATUS resetStatus = EFI_SUCCESS;
  EFI_STATUS setAttributesStatus = EFI_SUCCESS;
  // What Read returns when no byte is queued (EFI_TIMEOUT, or a device error).
  EFI_STATUS emptyReadStatus = EFI_TIMEOUT;

  int resetCalls = 0;
  int setAttributesCalls = 0;
  int getControlCalls = 0;
  int readCalls = 0;

 private:
  // The protocol must stay the first member: Of casts the This pointer straight to a Record to
  // reach the owner.
  struct Record {
    EFI_SERIAL_IO_PROTOCOL protocol;
    FakeSerialPort* owner;
  };
  static FakeSerialPort& Of(EFI_SERIAL_IO_PROTOCOL* p) { return *reinterpret_cast<Record*>(p)->owner; }

  static EFI_STATUS EFIAPI Reset(EFI_SERIAL_IO_PROTOCOL* This) {
    FakeSerialPort& port = Of(This);
    port.resetCalls++;
    return port.resetStatus;
  }
  static EFI_STATUS EFIAPI SetAttributes(EFI_SERIAL_IO_PROTOCOL* This, UINT64 baud, UINT32 fifo, UINT32 timeout,
                                         EFI_PARITY_TYPE parity, UINT8 dataBits, EFI_STOP_BITS_TYPE stopBits) {
    FakeSerialPort& port = Of(This);
    port.setAttributesCalls++;
    // A requested failure leaves the mode untouched. Otherwise the values are stored as given, and
    // a zero is not replaced by a default.
    if (EFI_ERROR(port.setAttributesStatus)) return port.setAttributesStatus;
    port.mode_.BaudRate = baud;
    port.mode_.ReceiveFifoDepth = fifo;
    port.mode_.Timeout = timeout;
    port.mode_.Parity = parity;
    port.mode_.DataBits = dataBits;
    port.mode_.StopBits = stopBits;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetControl(EFI_SERIAL_IO_PROTOCOL*, UINT32) { return EFI_SUCCESS; }
  // Input counts as empty only when nothing is queued and an empty Read would time out. With a
  // device error set for empty reads the bit stays clear, so a caller that polls the bit goes on
  // to Read and meets the error.
  static EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32* control) {
    FakeSerialPort& port = Of(This);
    port.getControlCalls++;
    *control = EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
               (port.rx_.empty() && port.emptyReadStatus == EFI_TIMEOUT ? EFI_SERIAL_INPUT_BUFFER_EMPTY : 0);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL* This, UINTN* size, VOID* buffer) {
    FakeSerialPort& port = Of(This);
    // With a value of 4, four writes succeed and count down to 0, and the fifth fails. The value
    // then stays 0, so later writes fail too until a test resets it; -1 is never counted down.
    // Failed writes are not recorded.
    if (port.writesBeforeFailure == 0) {
      *size = 0;
      return EFI_DEVICE_ERROR;
    }
    if (port.writesBeforeFailure > 0) port.writesBeforeFailure--;
    auto* b = static_cast<const uint8_t*>(buffer);
    port.writes_.emplace_back(b, b + *size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL* This, UINTN* size, VOID* buffer) {
    FakeSerialPort& port = Of(This);
    port.readCalls++;
    // Hands out a single byte per call, however many were asked for, so a caller that wants more
    // has to call again.
    if (port.rx_.empty()) {
      *size = 0;
      return port.emptyReadStatus;
    }
    *static_cast<uint8_t*>(buffer) = port.rx_.front();
    port.rx_.pop_front();
    *size = 1;
    return EFI_SUCCESS;
  }

  SERIAL_IO_MODE mode_{};
  Record record_{};
  std::vector<uint8_t> path_;
  EFI_HANDLE handle_ = nullptr;
  std::deque<uint8_t> rx_;
  std::vector<std::vector<uint8_t>> writes_;
};

}  // namespace serial_terminal_test
