// SerialTerminal's input decoding over outside bytes on the hosted UART's line: four UARTs (the
// COM1 to COM4 bases), each with a terminal child of one kind (PC-ANSI, VT-100, VT-100+,
// VT-UTF8), made once per process through the driver binding. An input's bytes go onto one
// port's line; keys are read until none is left, the clock moved on so that a lone escape
// resolves, and the text input Reset between inputs. The driver must own exactly the memory it
// owned after its children started.
//
// Input: a byte choosing the port (and so the kind), then the bytes on the line.
#include <memory>
#include <vector>

#include "console/TerminalTypes.h"
#include "fuzz/FuzzHarness.h"
#include "platform/machine/uart/Uart16550.h"
#include "platform/providers/serial/SerialIoProvider.h"
#include "protocols/DriverModel.h"
#include "protocols/SerialIo.h"
#include "protocols/SimpleTextIn.h"

namespace {
using fwfuzz::Finding;

struct Terminal {
  std::unique_ptr<fwp::Uart16550> uart;
  std::unique_ptr<fwp::SerialIoPort> port;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = nullptr;
};

struct Terminals {
  Terminal t[4];
  size_t owned = 0;
};

Terminals& Children() {
  static Terminals* all = [] {
    fwfuzz::Host& host = fwfuzz::Host::Get();
    fwp::Platform& platform = host.platform();
    auto& image = host.images().Run("SerialTerminal");
    if (EFI_ERROR(image.status)) Finding("SerialTerminal did not start");
    VOID* found = nullptr;
    host.bs()->HandleProtocol(image.handle, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &found);
    auto* binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(found);
    static const uint16_t kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static const EFI_GUID* kKinds[] = {&EFI_PC_ANSI_GUID, &EFI_VT_100_GUID, &EFI_VT_100_PLUS_GUID, &EFI_VT_UTF8_GUID};
    auto* ts = new Terminals;
    for (int i = 0; i < 4; ++i) {
      Terminal& t = ts->t[i];
      t.uart = std::make_unique<fwp::Uart16550>("com" + std::to_string(i + 1));
      t.uart->Attach(platform.Hardware(), kBases[i]);
      t.port = std::make_unique<fwp::SerialIoPort>(platform, kBases[i], i);
      if (EFI_ERROR(t.port->Install())) Finding("serial port refused");
      std::vector<uint8_t> node = {0x03, 0x0A, 20, 0};
      const auto* g = reinterpret_cast<const uint8_t*>(kKinds[i]);
      node.insert(node.end(), g, g + 16);
      node.insert(node.end(), {0x7F, 0xFF, 0x04, 0x00});
      platform.Protocols().PushRunning("SerialTerminal");
      EFI_STATUS status = binding->Start(binding, t.port->Handle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node.data()));
      platform.Protocols().PopRunning();
      if (EFI_ERROR(status)) Finding("the terminal did not start on a port");
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
      UINTN count = 0;
      host.bs()->OpenProtocolInformation(t.port->Handle(), &EFI_SERIAL_IO_PROTOCOL_GUID, &entries, &count);
      for (UINTN e = 0; e < count; ++e) {
        if ((entries[e].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
        host.bs()->HandleProtocol(entries[e].ControllerHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &found);
        t.in = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(found);
      }
      host.bs()->FreePool(entries);
      if (t.in == nullptr) Finding("no terminal child");
      t.uart->TakeTransmitted();
    }
    ts->owned = fwfuzz::Owned("SerialTerminal");
    return ts;
  }();
  return *all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Terminals& all = Children();
  fwfuzz::Host& host = fwfuzz::Host::Get();
  fwfuzz::Bytes in(data, size);
  Terminal& t = all.t[in.u8() % 4];
  std::vector<uint8_t> bytes = in.rest();
  t.uart->Receive(bytes);
  fwfuzz::FreshImage::Running running("SerialTerminal");
  // A NUL byte reads as no data, so a poll may stop at one: polls go on while bytes are left.
  size_t keys = 0;
  for (size_t quiet = 0; quiet < 2 || (t.uart->PendingReceive() != 0 && quiet < bytes.size() + 2);) {
    EFI_INPUT_KEY key{};
    if (t.in->ReadKeyStroke(t.in, &key) == EFI_SUCCESS) {
      quiet = 0;
      if (++keys > bytes.size() + 4) Finding("more keys than bytes on the line");
      continue;
    }
    ++quiet;
    if (quiet == 1) host.platform().Events().Advance(21'000'000);  // past the escape timeout
  }
  if (t.uart->PendingReceive() != 0) Finding("bytes left on the line after the keys ran out");
  t.in->Reset(t.in, FALSE);
  t.uart->TakeTransmitted();
  if (fwfuzz::Owned("SerialTerminal") != all.owned) Finding("the terminal owns more memory after reading the line");
  return 0;
}
