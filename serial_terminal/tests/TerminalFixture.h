// The fixture of the serial terminal's tests: the driver image started on a fresh platform, its
// binding called on serial controllers, and helpers to reach a controller's terminal child.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeSerialPort.h"
#include "console/TerminalTypes.h"
#include "efi/GlobalVariable.h"
#include "platform/testing/FwTest.h"
#include "protocols/DriverModel.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

namespace serial_terminal_test {

// Builds the device paths and start output that terminal tests compare byte for byte, and drives
// the loaded driver image through the protocols it installs. A terminal kind is an unchecked index
// from 0 to 3 that picks the GUID, the label and the path, so the tables must keep one order.
// SetUp runs the image and fetches its binding; a test then adds a port, starts the binding on it,
// and finds the child by asking the boot services who has the port's serial I/O open. The
// OpenProtocol hook lives in static members, which TearDown deals with before the platform is torn
// down.
inline const EFI_GUID* KindGuid(int kind) {
  static const EFI_GUID* guids[] = {&EFI_PC_ANSI_GUID, &EFI_VT_100_GUID, &EFI_VT_100_PLUS_GUID, &EFI_VT_UTF8_GUID};
  return guids[kind];
}
inline const char* KindLabel(int kind) {
  static const char* names[] = {"PC-ANSI", "VT-100", "VT-100+", "VT-UTF8"};
  return names[kind];
}

// A remaining path: one 20-byte terminal node of the kind, and the end node.
inline std::vector<uint8_t> TerminalNode(const EFI_GUID& guid, uint16_t length = 20) {
  // The length goes in low byte first: the default 20 becomes 0x14, 0x00 and covers the 4-byte
  // header plus the 16-byte GUID.
  std::vector<uint8_t> node = {0x03, 0x0A, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  const auto* g = reinterpret_cast<const uint8_t*>(&guid);
  node.insert(node.end(), g, g + 16);
  // A length above 20 pads the node with zeros and one below 20 cuts the GUID short, so the end
  // node still follows exactly where the header says the node stops.
  node.resize(length, 0);
  node.insert(node.end(), {0x7F, 0xFF, 0x04, 0x00});
  return node;
}

// The controller's path with the kind's node before its end.
inline std::vector<uint8_t> TerminalPath(const std::vector<uint8_t>& controller, int kind) {
  // Drops the controller's 4-byte end node, because TerminalNode brings its own. The controller
  // path must therefore hold at least those four bytes.
  std::vector<uint8_t> path(controller.begin(), controller.end() - 4);
  std::vector<uint8_t> node = TerminalNode(*KindGuid(kind));
  path.insert(path.end(), node.begin(), node.end());
  return path;
}

// Instances joined into one multi-instance path.
inline std::vector<uint8_t> MultiInstance(const std::vector<std::vector<uint8_t>>& instances) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < instances.size(); ++i) {
    out.insert(out.end(), instances[i].begin(), instances[i].end());
    // The third byte from the end is the subtype of the end node just appended: 7F FF 04 00
    // becomes 7F 01 04 00, and the path goes on. The last instance keeps FF, which ends the whole
    // path. Every instance passed in must already finish with an end node; an empty list gives an
    // empty result.
    if (i + 1 < instances.size()) out[out.size() - 3] = 0x01;  // end of this instance
  }
  return out;
}

// The four terminal paths of a controller, in kind order, as a console variable holds them.
inline std::vector<std::vector<uint8_t>> FourTerminalPaths(const std::vector<uint8_t>& controller) {
  return {TerminalPath(controller, 0), TerminalPath(controller, 1), TerminalPath(controller, 2),
          TerminalPath(controller, 3)};
}

inline std::string Esc(const std::string& rest) { return "\x1b" + rest; }

// What a new child sends: the reset's attribute, then the mode set twice.
inline std::string StartSequence() {
  // The sequence clears, homes the cursor, selects the mode, then clears and homes again. Tests
  // compare the exact bytes, so order and the two-digit cursor numbers matter.
  std::string setMode = Esc("[2J") + Esc("[01;01H") + Esc("[=3h") + Esc("[2J") + Esc("[01;01H");
  return Esc("[0m") + Esc("[37m") + Esc("[40m") + setMode + setMode;
}

inline const std::vector<const char16_t*>& ConsoleVariableNames() {
  static const std::vector<const char16_t*> names = {u"ConInDev", u"ConOutDev", u"ErrOutDev"};
  return names;
}

class SerialTerminalTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    // The image runs anew for each test, and both protocols are looked up on its own handle. A
    // failed assertion here ends the setup, so the test body does not run with null pointers.
    fwp::ImageRecord& image = images().Run("SerialTerminal");
    ASSERT_EQ(image.status, EFI_SUCCESS);
    imageHandle_ = image.handle;
    VOID* found = nullptr;
    ASSERT_EQ(bs()->HandleProtocol(imageHandle_, &EFI_DRIVER_BINDING_PROTOCOL_GUID, &found), EFI_SUCCESS);
    binding_ = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(found);
    ASSERT_EQ(bs()->HandleProtocol(imageHandle_, &EFI_COMPONENT_NAME_PROTOCOL_GUID, &found), EFI_SUCCESS);
    names_ = static_cast<EFI_COMPONENT_NAME_PROTOCOL*>(found);
  }

  // Ports are held by pointer, so a reference returned earlier stays valid when the vector grows.
  // They live as long as the fixture object, which outlasts TearDown.
  FakeSerialPort& AddPort(uint32_t uid = 0, bool hotPlug = false) {
    ports_.push_back(std::make_unique<FakeSerialPort>(platform(), uid, hotPlug));
    return *ports_.back();
  }

  void TearDown() override {
    // The table gets its own function back before the base teardown runs, since a hook may capture
    // locals of a test body that has already returned.
    if (originalOpen_ != nullptr) bs()->OpenProtocol = originalOpen_;
    openHook_ = nullptr;
    PlatformTest::TearDown();
  }

  // Puts a hook in front of the boot service OpenProtocol; the hook may call OriginalOpen.
  using OpenHook = std::function<EFI_STATUS(EFI_HANDLE, const EFI_GUID*, VOID**, EFI_HANDLE, EFI_HANDLE, UINT32)>;
  void InterposeOpenProtocol(OpenHook hook) {
    // Saved only while nothing is saved yet. On a second call within a test the table already
    // points to HookedOpen, and saving that would make OriginalOpen call itself without end.
    if (originalOpen_ == nullptr) originalOpen_ = bs()->OpenProtocol;
    openHook_ = std::move(hook);
    // The table takes a plain function pointer, which cannot carry a hook's captures; HookedOpen
    // is static and reaches the hook through openHook_.
    bs()->OpenProtocol = &HookedOpen;
  }
  // Usable only after InterposeOpenProtocol has saved the pointer; before that it is null.
  static EFI_STATUS OriginalOpen(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                                 EFI_HANDLE controller, UINT32 attributes) {
    return originalOpen_(handle, protocol, interface, agent, controller, attributes);
  }

  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_DRIVER_BINDING_PROTOCOL* Binding() { return binding_; }
  EFI_COMPONENT_NAME_PROTOCOL* Names() { return names_; }

  EFI_STATUS Supported(FakeSerialPort& port, const std::vector<uint8_t>* remaining = nullptr) {
    // A null path tells the driver that no remaining path was given. The cast is needed because
    // the protocol takes a non-const path.
    auto* path = remaining ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(remaining->data())) : nullptr;
    return binding_->Supported(binding_, port.Handle(), path);
  }
  // Start with no remaining path (kind < 0) or the node of a kind.
  EFI_STATUS Start(FakeSerialPort& port, int kind = -1) {
    // Declared outside the condition so that the bytes outlive it: StartWith gets a pointer into
    // this vector.
    std::vector<uint8_t> node;
    if (kind >= 0) node = TerminalNode(*KindGuid(kind));
    return StartWith(port, kind >= 0 ? &node : nullptr);
  }
  EFI_STATUS StartWith(FakeSerialPort& port, const std::vector<uint8_t>* remaining) {
    auto* path = remaining ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(remaining->data())) : nullptr;
    // Start runs between the push and the pop under the name SetUp loaded the image by. The status
    // is kept in a local so that the pop happens on failure too.
    platform().Protocols().PushRunning("SerialTerminal");
    EFI_STATUS status = binding_->Start(binding_, port.Handle(), path);
    platform().Protocols().PopRunning();
    return status;
  }
  // The handles are taken by value because Stop wants a mutable array. An empty list passes a
  // count of zero, which asks for the controller itself to be stopped, as StopController does.
  EFI_STATUS StopChildren(FakeSerialPort& port, std::vector<EFI_HANDLE> children) {
    return binding_->Stop(binding_, port.Handle(), static_cast<UINTN>(children.size()), children.data());
  }
  EFI_STATUS StopController(FakeSerialPort& port) { return binding_->Stop(binding_, port.Handle(), 0, nullptr); }

  // The children that hold the controller's serial I/O.
  std::vector<EFI_HANDLE> Children(FakeSerialPort& port) {
    std::vector<EFI_HANDLE> children;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    if (EFI_ERROR(bs()->OpenProtocolInformation(port.Handle(), &EFI_SERIAL_IO_PROTOCOL_GUID, &entries, &count))) {
      return children;
    }
    for (UINTN i = 0; i < count; ++i) {
      // For an open made by child controller, ControllerHandle is the child, not the port.
      if (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) children.push_back(entries[i].ControllerHandle);
    }
    // The entry array comes from pool memory and belongs to the caller.
    bs()->FreePool(entries);
    return children;
  }
  // Opens of the controller's protocols held by this driver (BY_DRIVER).
  int DriverOpens(FakeSerialPort& port) {
    int opens = 0;
    // Both protocols are counted, so a driver holding each of them once gives 2; a protocol whose
    // query fails adds nothing.
    for (const EFI_GUID* guid : {&EFI_SERIAL_IO_PROTOCOL_GUID, &EFI_DEVICE_PATH_PROTOCOL_GUID}) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
      UINTN count = 0;
      if (EFI_ERROR(bs()->OpenProtocolInformation(port.Handle(), guid, &entries, &count))) continue;
      for (UINTN i = 0; i < count; ++i) {
        // The agent must be this image, which leaves out opens by other drivers on the same port.
        if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && entries[i].AgentHandle == imageHandle_) ++opens;
      }
      bs()->FreePool(entries);
    }
    return opens;
  }
  bool HasProtocol(EFI_HANDLE handle, const EFI_GUID& guid) {
    VOID* interface = nullptr;
    return !EFI_ERROR(bs()->HandleProtocol(handle, &guid, &interface));
  }
  // The marker is a protocol on the port's handle whose GUID is the same one the driver's status
  // codes carry as caller id.
  bool HasMarker(FakeSerialPort& port) { return HasProtocol(port.Handle(), SERIAL_TERMINAL_CALLER_ID_GUID); }

  // The cast is unchecked, so T must be the interface type that belongs to the GUID. The result is
  // null when the handle lacks the protocol.
  template <typename T>
  T* On(EFI_HANDLE handle, const EFI_GUID& guid) {
    VOID* interface = nullptr;
    if (EFI_ERROR(bs()->HandleProtocol(handle, &guid, &interface))) return nullptr;
    return static_cast<T*>(interface);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut(FakeSerialPort& port) {
    auto children = Children(port);
    // Exactly one child is required: with none, or with several, there is no single terminal to
    // return and the result is null.
    return children.size() == 1 ? On<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(children[0], EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID)
                                : nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* TextIn(FakeSerialPort& port) {
    auto children = Children(port);
    return children.size() == 1 ? On<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(children[0], EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID)
                                : nullptr;
  }
  std::vector<uint8_t> ChildPath(EFI_HANDLE child) {
    auto* path = On<EFI_DEVICE_PATH_PROTOCOL>(child, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (path == nullptr) return {};
    size_t bytes = fwp::DevicePathBytes(path);
    auto* b = reinterpret_cast<const uint8_t*>(path);
    // The 4 added bytes take in the end node, so the copy can be compared directly with what
    // TerminalPath builds.
    return std::vector<uint8_t>(b, b + bytes + 4);
  }

  // A console variable's bytes; empty when absent.
  std::vector<uint8_t> Variable(const char16_t* name) {
    // An absent variable and one with no data look the same here; VariableExists tells them apart.
    auto v = platform().Variables().Find(name, EFI_GLOBAL_VARIABLE);
    return v ? v->data : std::vector<uint8_t>{};
  }
  bool VariableExists(const char16_t* name) {
    return platform().Variables().Find(name, EFI_GLOBAL_VARIABLE).has_value();
  }
  void PutVariable(const char16_t* name, const std::vector<uint8_t>& value) {
    platform().Variables().Put(name, EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                               value);
  }

  // Status codes this driver reported with a value.
  std::vector<fwp::StatusReport> Reports(EFI_STATUS_CODE_VALUE value) {
    std::vector<fwp::StatusReport> found;
    for (const auto& r : statusCodes().Reports()) {
      // The caller id is compared only when the report has one, and the match leaves out reports
      // of the same value from other sources.
      if (r.value == value && r.hasCallerId && fwp::SameGuid(r.callerId, SERIAL_TERMINAL_CALLER_ID_GUID)) {
        found.push_back(r);
      }
    }
    return found;
  }

 private:
  EFI_HANDLE imageHandle_ = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* binding_ = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL* names_ = nullptr;
  std::vector<std::unique_ptr<FakeSerialPort>> ports_;

  static EFI_STATUS EFIAPI HookedOpen(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface, EFI_HANDLE agent,
                                      EFI_HANDLE controller, UINT32 attributes) {
    // With the hook cleared but the table still pointing here, calls go straight to the saved
    // function.
    if (openHook_) return openHook_(handle, protocol, interface, agent, controller, attributes);
    return OriginalOpen(handle, protocol, interface, agent, controller, attributes);
  }
  static inline OpenHook openHook_;
  static inline decltype(EFI_BOOT_SERVICES::OpenProtocol) originalOpen_ = nullptr;
};

}  // namespace serial_terminal_test
