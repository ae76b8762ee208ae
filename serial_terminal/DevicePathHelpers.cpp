// Duplicating, appending and splitting device paths, for the child's path and the console
// device variables.
#include "DevicePathHelpers.h"

#include "lib/DriverModelLib.h"

namespace {

// The length field is stored low byte first, so 4, 0 makes a node of four bytes, the header alone.
constexpr UINT8 kEndEntirePath[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// The mask drops the top bit, so 0x7F and 0xFF both count as an end type; the subtype, which tells
// instance end from path end, is left to the caller.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) { return (node->Type & 0x7F) == END_DEVICE_PATH_TYPE; }

const EFI_DEVICE_PATH_PROTOCOL* NodeAt(const VOID* base, UINTN offset) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(static_cast<const UINT8*>(base) + offset);
}

}  // namespace

EFI_DEVICE_PATH_PROTOCOL* DuplicatePath(const EFI_DEVICE_PATH_PROTOCOL* path) {
  UINTN size = LibDevicePathSize(path);
  if (size == 0) return nullptr;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(PoolAllocateCopy(size, path));
}

EFI_DEVICE_PATH_PROTOCOL* AppendPath(const EFI_DEVICE_PATH_PROTOCOL* first, const EFI_DEVICE_PATH_PROTOCOL* second) {
  if (first == nullptr) return DuplicatePath(second);
  if (second == nullptr) return DuplicatePath(first);
  UINTN a = LibDevicePathSize(first);
  UINTN b = LibDevicePathSize(second);
  // A size below the four-byte end node would make a - 4 wrap around to a huge copy length.
  if (a < 4 || b < 4) return nullptr;
  // Only the second path's end node survives: joining 24 and 12 bytes gives 32.
  auto* result = static_cast<UINT8*>(PoolAllocate(a + b - 4));
  if (result == nullptr) return nullptr;
  TheBootServices->CopyMem(result, first, a - 4);
  TheBootServices->CopyMem(result + a - 4, second, b);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(result);
}

EFI_DEVICE_PATH_PROTOCOL* AppendPathNode(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  UINTN length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  // AppendPath joins whole paths, so the node is first wrapped in a temporary path of its own.
  auto* single = static_cast<UINT8*>(PoolAllocate(length + sizeof kEndEntirePath));
  if (single == nullptr) return nullptr;
  TheBootServices->CopyMem(single, node, length);
  TheBootServices->CopyMem(single + length, kEndEntirePath, sizeof kEndEntirePath);
  EFI_DEVICE_PATH_PROTOCOL* result = AppendPath(path, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(single));
  // AppendPath returned its own allocation or null, so the temporary goes in either case.
  TheBootServices->FreePool(single);
  return result;
}

EFI_DEVICE_PATH_PROTOCOL* AppendPathInstance(const EFI_DEVICE_PATH_PROTOCOL* path,
                                             const EFI_DEVICE_PATH_PROTOCOL* instance) {
  if (path == nullptr) return DuplicatePath(instance);
  UINTN a = LibDevicePathSize(path);
  UINTN b = LibDevicePathSize(instance);
  if (a < 4 || b < 4) return nullptr;
  // Both end nodes stay: 24 and 12 bytes give 36, with the first end node at offset 20.
  auto* result = static_cast<UINT8*>(PoolAllocate(a + b));
  if (result == nullptr) return nullptr;
  TheBootServices->CopyMem(result, path, a);
  // The end-of-entire-path node closes the last instance: the first one lies at a - 4, since
  // LibDevicePathSize measured up to it.
  auto* end = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(result + a - 4);
  end->SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  TheBootServices->CopyMem(result + a, instance, b);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(result);
}

EFI_DEVICE_PATH_PROTOCOL* NextPathInstance(const EFI_DEVICE_PATH_PROTOCOL** cursor, UINTN* size) {
  const EFI_DEVICE_PATH_PROTOCOL* start = *cursor;
  if (start == nullptr) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  UINTN offset = 0;
  while (!IsEndNode(NodeAt(start, offset))) {
    UINTN length = DevicePathNodeLength(NodeAt(start, offset));
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      // A node that cannot be stepped over: nothing more can be taken from this path.
      if (size != nullptr) *size = 0;
      *cursor = nullptr;
      return nullptr;
    }
    offset += length;
  }
  const EFI_DEVICE_PATH_PROTOCOL* end = NodeAt(start, offset);
  UINTN instanceSize = offset + sizeof kEndEntirePath;
  auto* copy = static_cast<UINT8*>(PoolAllocate(instanceSize));
  if (copy == nullptr) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  TheBootServices->CopyMem(copy, start, offset);
  // The copy gets a fresh end node instead of the source's, so an instance taken from the middle
  // is a complete path on its own.
  TheBootServices->CopyMem(copy + offset, kEndEntirePath, sizeof kEndEntirePath);
  if (size != nullptr) *size = instanceSize;
  if (end->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    *cursor = nullptr;
  } else {
    // An end node that claims less than a header is stepped over as four bytes, so the cursor
    // moves on regardless.
    UINTN endLength = DevicePathNodeLength(end);
    *cursor = NodeAt(end, endLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) ? sizeof kEndEntirePath : endLength);
  }
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy);
}

UINTN BoundedPathSize(const VOID* path, UINTN limit) {
  if (path == nullptr) return 0;
  UINTN offset = 0;
  // Each step is checked against the bytes left before it is added, so offset never passes limit
  // and the subtraction cannot wrap. Nodes of 12 and 8 bytes and an end node give 24; with a limit
  // of 23, three bytes are left at offset 20 and the result is 0.
  while (limit - offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    const EFI_DEVICE_PATH_PROTOCOL* node = NodeAt(path, offset);
    UINTN length = DevicePathNodeLength(node);
    if (IsEndNode(node) && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return offset + 4;
    // An end-of-instance node is stepped over by its length like any other node.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > limit - offset) return 0;
    offset += length;
  }
  return 0;
}
