/*
 * Sets up the serial ports and, late in boot, reads back what was built on top of them. Install
 * places a UART at each enabled port's base address and a serial I/O port over it; LateBoot then
 * gathers the console variables, the openers of each port's protocol and the UART's own state into
 * seen_. Device paths are handled as raw bytes: SplitPathInstances cuts them into single paths,
 * which are then classified by their last node and matched to a port by prefix. A null entry in
 * ports_ makes LateBoot skip that port.
 */
#include "platform/board/components/SerialBoard.h"

#include <cstring>
#include <string>

#include "console/TerminalTypes.h"
#include "efi/GlobalVariable.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "protocols/HotPlugDevice.h"

namespace fwp {
namespace {

// The position in this array is the kind number that KindOfPath returns and
// SerialTerminalSeen::kind documents, so the order must not change.
constexpr const EFI_GUID* kTerminalGuids[] = {&EFI_PC_ANSI_GUID, &EFI_VT_100_GUID, &EFI_VT_100_PLUS_GUID,
                                              &EFI_VT_UTF8_GUID};

// The kind named by the last node of a terminal's path (a 20-byte messaging vendor node), or -1.
int KindOfPath(const std::vector<uint8_t>& path) {
  // Splitting also validates: every node that reaches the result has a length of at least 4 and
  // lies inside the buffer, so the walk below can step by length without checks of its own. A path
  // with no instance or with several has no single kind.
  std::vector<std::vector<uint8_t>> instances = SplitPathInstances(path.data(), path.size());
  if (instances.size() != 1) return -1;
  const std::vector<uint8_t>& p = instances[0];
  size_t at = 0;
  // SIZE_MAX means no node seen yet, and it remains when the path is nothing but an end node.
  size_t last = SIZE_MAX;
  while (at + 4 <= p.size() && (p[at] & 0x7F) != END_DEVICE_PATH_TYPE) {
    last = at;
    // The node length is little-endian in bytes 2 and 3, so 14 00 is 20 bytes.
    at += static_cast<size_t>(p[at + 2] | (p[at + 3] << 8));
  }
  // The length test also guards the copy below: 20 bytes are the 4-byte header plus the 16-byte
  // GUID.
  if (last == SIZE_MAX || p[last] != MESSAGING_DEVICE_PATH || p[last + 1] != MSG_VENDOR_DP ||
      (p[last + 2] | (p[last + 3] << 8)) != sizeof(VENDOR_DEVICE_PATH)) {
    return -1;
  }
  EFI_GUID guid;
  std::memcpy(&guid, p.data() + last + 4, sizeof guid);
  for (int kind = 0; kind < 4; ++kind) {
    if (std::memcmp(&guid, kTerminalGuids[kind], sizeof guid) == 0) return kind;
  }
  return -1;
}

// A device path the platform holds (installed, so well formed), copied up to its end node.
std::vector<uint8_t> CopyPath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const size_t bytes = DevicePathBytes(path);
  if (bytes == SIZE_MAX) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(path);
  // The added four bytes take in the end node, which readers of the copy need in order to stop.
  return std::vector<uint8_t>(p, p + bytes + sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

// An empty vector has no node to read, so it must not reach DevicePathToText.
std::string PathText(const std::vector<uint8_t>& path) {
  return path.empty() ? "(none)" : DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()));
}

// Eight data bits, parity N and one stop bit give "8N1".
std::string LineSettings(const Uart16550& uart) {
  std::string out = std::to_string(uart.DataBits()) + uart.Parity();
  switch (uart.Stop()) {
    case Uart16550::StopBits::One: return out + "1";
    case Uart16550::StopBits::OneAndHalf: return out + "1.5";
    case Uart16550::StopBits::Two: return out + "2";
  }
  return out;
}

}  // namespace

// Nodes collect in current until an end node of either subtype closes the instance, and that node
// is replaced by an end-of-entire-path node. Thus A, end-instance, B, end-entire becomes two
// paths, A and B, each with its own end. Nodes still collected when the walk stops without an end
// node are dropped.
std::vector<std::vector<uint8_t>> SplitPathInstances(const uint8_t* path, size_t size) {
  std::vector<std::vector<uint8_t>> instances;
  std::vector<uint8_t> current;
  size_t at = 0;
  while (at + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= size) {
    const size_t length = static_cast<size_t>(path[at + 2] | (path[at + 3] << 8));
    // A length of 0 would keep the walk on the same node forever. The subtraction cannot wrap,
    // because the loop condition holds at below size.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > size - at) break;
    if ((path[at] & 0x7F) == END_DEVICE_PATH_TYPE) {
      current.insert(current.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      instances.push_back(std::move(current));
      // A moved-from vector has unspecified contents, so it is emptied before the next instance.
      current.clear();
      if (path[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    } else {
      current.insert(current.end(), path + at, path + at + length);
    }
    at += length;
  }
  return instances;
}

void SerialBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_SERIAL_IO_PROTOCOL_GUID, "EFI_SERIAL_IO_PROTOCOL");
  RegisterGuidName(HOT_PLUG_MARKER_GUID, "HOT_PLUG_MARKER");
  for (size_t i = 0; i < kPortCount; ++i) {
    const std::string key = "serial.Com" + std::to_string(i + 1);
    const bool present = settings.Flag(key, true);
    const bool hotPlug = settings.Flag(key + "HotPlug", false);
    if (!present) continue;
    Uart16550& uart = platform.Hardware().Own<Uart16550>("com" + std::to_string(i + 1));
    uart.Attach(platform.Hardware(), kBases[i]);
    // The component keeps a plain pointer and does not delete the UART.
    uarts_[i] = &uart;
    ports_[i] = std::make_unique<SerialIoPort>(platform, kBases[i], static_cast<uint32_t>(i));
    // A port whose protocol fails to install is dropped here while its UART stays in uarts_, so
    // Port can be null where Uart is not.
    if (EFI_ERROR(ports_[i]->Install(hotPlug))) ports_[i].reset();
  }
}

// Records, for each port: the children that hold its serial I/O by child controller and the kind
// their path names, the console variables' instances that begin with the port's path, and the
// bytes the port sent.
void SerialBoard::LateBoot(Platform& platform) {
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  EFI_RUNTIME_SERVICES* rt = platform.RuntimeServices();
  std::map<std::string, std::vector<std::vector<uint8_t>>> variables;
  for (const char* name : kConsoleVariables) {
    std::u16string wide(name, name + std::strlen(name));
    UINTN size = 0;
    UINT32 attributes = 0;
    std::vector<uint8_t> bytes;
    // The first call passes size 0 to learn the length; EFI_BUFFER_TOO_SMALL is therefore the
    // expected answer for a variable that has data.
    EFI_STATUS status = rt->GetVariable(wide.data(), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), &attributes, &size,
                                        nullptr);
    if (status == EFI_BUFFER_TOO_SMALL) {
      bytes.resize(size);
      status = rt->GetVariable(wide.data(), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE), &attributes, &size,
                               bytes.data());
    }
    // A variable that could not be read gets no entry, and the lookup further down then yields an
    // empty list.
    if (!EFI_ERROR(status)) variables[name] = SplitPathInstances(bytes.data(), size);
  }

  seen_.clear();
  for (size_t i = 0; i < kPortCount; ++i) {
    SerialIoPort* port = ports_[i].get();
    if (port == nullptr) continue;
    SerialPortSeen seen;
    seen.index = i;
    seen.base = port->Base();
    seen.hotPlug = port->HotPlug();
    const std::vector<uint8_t>& path = port->DevicePath();
    seen.path = PathText(path);
    seen.baudRate = uarts_[i]->BaudRate();
    seen.lineSettings = LineSettings(*uarts_[i]);
    seen.transmitted = uarts_[i]->Transmitted();

    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    if (!EFI_ERROR(bs->OpenProtocolInformation(port->Handle(), const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID),
                                               &entries, &count))) {
      for (UINTN e = 0; e < count; ++e) {
        // Only for an open by child controller is ControllerHandle the child's handle; a driver's
        // own open names the port's controller instead.
        if ((entries[e].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
        VOID* childPath = nullptr;
        SerialTerminalSeen terminal;
        if (!EFI_ERROR(bs->HandleProtocol(entries[e].ControllerHandle,
                                          const_cast<EFI_GUID*>(&EFI_DEVICE_PATH_PROTOCOL_GUID), &childPath))) {
          std::vector<uint8_t> bytes = CopyPath(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(childPath));
          terminal.kind = KindOfPath(bytes);
          terminal.path = PathText(bytes);
        }
        // A child without a device path is still recorded, with kind -1 and an empty path.
        seen.terminals.push_back(terminal);
      }
      // OpenProtocolInformation allocates the entry array from pool and leaves it to the caller to
      // free.
      bs->FreePool(entries);
    }

    // An instance lies on the port when it begins with the port's path (its end node excluded).
    const size_t prefix = path.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    for (const char* name : kConsoleVariables) {
      // Taking the reference creates the key, so the map holds all three names even when nothing
      // matches.
      std::vector<SerialTerminalSeen>& found = seen.consoleInstances[name];
      for (const std::vector<uint8_t>& instance : variables[name]) {
        // The size must be strictly greater: with a 30-byte port path the prefix is 26, and an
        // instance of exactly 30 bytes is the port itself with no terminal node after it.
        if (instance.size() > prefix + sizeof(EFI_DEVICE_PATH_PROTOCOL) &&
            std::memcmp(instance.data(), path.data(), prefix) == 0) {
          found.push_back({KindOfPath(instance), PathText(instance)});
        }
      }
    }
    seen_.push_back(std::move(seen));
  }
}

FW_BOARD_COMPONENT(SerialBoard)

}  // namespace fwp
