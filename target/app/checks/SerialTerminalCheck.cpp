// SerialTerminal on the target, bound to the machine's real second UART (COM2) through the
// application's serial I/O: for each terminal kind, a child made by ConnectController with that
// kind's node, the exact bytes of its start-up and of a few outputs, and the keys decoded from
// bytes the runner sends over QEMU's line (arrows, function keys, UTF-8, the reset sequence);
// the three console variables as the first bind fills them and the last unbind empties them.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "console/TerminalTypes.h"
#include "efi/GlobalVariable.h"
#include "lib/DriverSupportLib.h"
#include "protocols/SerialIo.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

namespace {

using target::CheckContext;

constexpr UINTN kMaxKeys = 8;
constexpr UINTN kMaxBytes = 24;

struct Key {
  UINT16 ScanCode;
  CHAR16 Unicode;
};

// What each kind is given and must produce.
struct KindCase {
  const char* Name;  // result prefix
  const EFI_GUID* Guid;
  // OutputString of u"AB" U+2554 U+2192: box drawing per dialect.
  UINT8 Box[10];
  UINTN BoxSize;
  // OutputString of U+00E9: replaced with a warning, or UTF-8.
  UINT8 Accent[2];
  UINTN AccentSize;
  EFI_STATUS AccentStatus;
  // Bytes from the line and the keys they decode to.
  UINT8 Input[kMaxBytes];
  UINTN InputSize;
  Key Keys[kMaxKeys];
  UINTN KeyCount;
};

constexpr UINT8 kEsc = 0x1B;
constexpr UINT16 kUp = 0x01, kDown = 0x02, kRight = 0x03, kLeft = 0x04, kEnd = 0x06, kF1 = 0x0B, kF4 = 0x0E,
                 kF5 = 0x0F, kF10 = 0x14, kEscape = 0x17;

constinit const KindCase kKinds[] = {
    {"pcansi", &EFI_PC_ANSI_GUID, {'A', 'B', 0xC9, 0x3E}, 4, {'?'}, 1, EFI_WARN_UNKNOWN_GLYPH,
     {kEsc, '[', 'A', kEsc, '[', 'M', kEsc, '[', 'P', kEsc, '[', 'F', 'x'}, 13,
     {{kUp, 0}, {kF1, 0}, {kF4, 0}, {kEnd, 0}, {0, 'x'}}, 5},
    {"vt100", &EFI_VT_100_GUID, {'A', 'B', '/', '>'}, 4, {'?'}, 1, EFI_WARN_UNKNOWN_GLYPH,
     {kEsc, 'O', 'P', kEsc, '[', 'K', kEsc, '[', 'B', 0x7F}, 10, {{kF1, 0}, {kEnd, 0}, {kDown, 0}, {0x08, 0}}, 4},
    {"vt100plus", &EFI_VT_100_PLUS_GUID, {'A', 'B', '/', '>'}, 4, {'?'}, 1, EFI_WARN_UNKNOWN_GLYPH,
     {kEsc, '1', kEsc, '0', kEsc, '[', 'C', 'q'}, 8, {{kF1, 0}, {kF10, 0}, {kRight, 0}, {0, 'q'}}, 4},
    {"vtutf8", &EFI_VT_UTF8_GUID, {'A', 'B', 0xE2, 0x95, 0x94, 0xE2, 0x86, 0x92}, 8, {0xC3, 0xA9}, 2, EFI_SUCCESS,
     {0xC3, 0xA9, 0xE2, 0x95, 0x94, kEsc, '[', 'D', kEsc, '5'}, 10,
     {{0, 0x00E9}, {0, 0x2554}, {kLeft, 0}, {kF5, 0}}, 4},
};

// What Start sends on a new child: the attribute reset, then SetMode's clear, home, mode set,
// clear, home twice (from Reset and from the explicit SetMode).
constexpr char kStartBytes[] =
    "\x1b[0m\x1b[37m\x1b[40m"
    "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H"
    "\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H";

#pragma pack(push, 1)
struct RemainingPath {
  VENDOR_DEVICE_PATH Node;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(RemainingPath) == 24);

constexpr EFI_DEVICE_PATH_PROTOCOL kEndEntire = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

// ResetSystem stand-in while the check runs: a driver must not halt the machine.
constinit UINTN gResetCalls = 0;
constinit EFI_RESET_TYPE gResetType = EfiResetCold;
VOID EFIAPI RecordReset(EFI_RESET_TYPE type, EFI_STATUS, UINTN, CHAR16*) {
  ++gResetCalls;
  gResetType = type;
}

UINTN PathSize(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* start = reinterpret_cast<const UINT8*>(path);
  const UINT8* p = start;
  for (UINTN guard = 0; guard < 64; ++guard) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p);
    const UINT16 length = DevicePathNodeLength(node);
    if (length < 4) return 0;
    p += length;
    if ((node->Type & 0x7F) == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
  }
  return static_cast<UINTN>(p - start);
}

// Compares what the port sent since the last clear with `expected`; names the first difference.
bool ExpectWritten(CheckContext& context, const char* name, const VOID* expected, UINTN size) {
  UINTN count = 0;
  const UINT8* written = target::SerialWritten(&count);
  UINTN at = 0;
  while (at < count && at < size && written[at] == static_cast<const UINT8*>(expected)[at]) ++at;
  const bool same = count == size && at == size;
  context.Expect(same, name, "%u bytes written, %u expected, first difference at %u (%02x)", count, size, at,
                 at < count ? written[at] : 0);
  target::SerialWrittenClear();
  return same;
}

// Collects up to `wanted` keys, polling for at most five seconds of real time.
UINTN ReadKeys(CheckContext& context, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in, Key* keys, UINTN wanted) {
  UINTN got = 0;
  for (UINTN waited = 0; got < wanted && waited < 5000; waited += 20) {
    EFI_INPUT_KEY key{};
    while (got < wanted && in->ReadKeyStroke(in, &key) == EFI_SUCCESS) keys[got++] = {key.ScanCode, key.UnicodeChar};
    if (got < wanted) context.BootServices()->Stall(20000);
  }
  return got;
}

bool SameKeys(const Key* a, const Key* b, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    if (a[i].ScanCode != b[i].ScanCode || a[i].Unicode != b[i].Unicode) return false;
  }
  return true;
}

// The child that holds the controller's serial I/O by child controller, or null.
EFI_HANDLE FindChild(EFI_BOOT_SERVICES* bs, EFI_HANDLE controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(bs->OpenProtocolInformation(controller, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), &entries,
                                            &count))) {
    return nullptr;
  }
  EFI_HANDLE child = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) child = entries[i].ControllerHandle;
  }
  bs->FreePool(entries);
  return child;
}

// The variable's size when it fits `capacity` (read into `buffer`), else 0.
UINTN VariableSize(EFI_RUNTIME_SERVICES* rt, const CHAR16* name, VOID* buffer, UINTN capacity) {
  UINTN size = capacity;
  UINT32 attributes = 0;
  EFI_STATUS status = rt->GetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
                                      &attributes, &size, buffer);
  return EFI_ERROR(status) ? 0 : size;
}

bool VariableExists(EFI_RUNTIME_SERVICES* rt, const CHAR16* name) {
  UINTN size = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = rt->GetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
                                      &attributes, &size, nullptr);
  return status != EFI_NOT_FOUND;
}

bool ConsoleVariablesAbsent(EFI_RUNTIME_SERVICES* rt) {
  return !VariableExists(rt, u"ConInDev") && !VariableExists(rt, u"ConOutDev") && !VariableExists(rt, u"ErrOutDev");
}

// The three variables hold exactly the controller's four terminal paths, in kind order.
void CheckVariablesFilled(CheckContext& context, const EFI_DEVICE_PATH_PROTOCOL* controllerPath, UINTN pathSize) {
  static constexpr const CHAR16* kNames[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev"};
  static constexpr const char* kResults[] = {"con-in-dev", "con-out-dev", "err-out-dev"};
  const UINTN instance = pathSize + sizeof(VENDOR_DEVICE_PATH);
  UINT8 expected[4 * 64] = {};
  UINT8 actual[4 * 64] = {};
  if (instance > 64) {
    context.Fail("variables", "controller path of %u bytes", pathSize);
    return;
  }
  for (UINTN kind = 0; kind < 4; ++kind) {
    UINT8* at = expected + kind * instance;
    MemoryCopy(at, controllerPath, pathSize - 4);
    VENDOR_DEVICE_PATH node = {{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
                               *kKinds[kind].Guid};
    MemoryCopy(at + pathSize - 4, &node, sizeof node);
    EFI_DEVICE_PATH_PROTOCOL end = kEndEntire;
    if (kind < 3) end.SubType = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    MemoryCopy(at + pathSize - 4 + sizeof node, &end, sizeof end);
  }
  for (UINTN v = 0; v < 3; ++v) {
    const UINTN size = VariableSize(context.RuntimeServices(), kNames[v], actual, sizeof actual);
    context.Expect(size == 4 * instance && MemoryCompare(actual, expected, size) == 0, kResults[v],
                   "%u bytes, expected four instances of %u", size, instance);
  }
}

void RunKind(CheckContext& context, EFI_HANDLE driver, EFI_HANDLE controller, const KindCase& kind, bool first,
             const EFI_DEVICE_PATH_PROTOCOL* controllerPath, UINTN pathSize) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  char name[48];
  auto result = [&](const char* what) {
    UINTN n = 0;
    for (const char* p = kind.Name; *p != 0 && n < 20; ++p) name[n++] = *p;
    name[n++] = '-';
    for (const char* p = what; *p != 0 && n < sizeof name - 1; ++p) name[n++] = *p;
    name[n] = 0;
    return name;
  };

  target::SerialWrittenClear();
  RemainingPath remaining = {{{MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, *kind.Guid},
                             kEndEntire};
  EFI_HANDLE drivers[2] = {driver, nullptr};
  EFI_STATUS status = bs->ConnectController(controller, drivers, &remaining.Node.Header, FALSE);
  if (!context.ExpectStatus(status, EFI_SUCCESS, result("connect"))) return;
  EFI_HANDLE child = FindChild(bs, controller);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* childPath = nullptr;
  if (child == nullptr ||
      EFI_ERROR(bs->HandleProtocol(child, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, reinterpret_cast<VOID**>(&out))) ||
      EFI_ERROR(bs->HandleProtocol(child, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, reinterpret_cast<VOID**>(&in))) ||
      EFI_ERROR(bs->HandleProtocol(child, &EFI_DEVICE_PATH_PROTOCOL_GUID, reinterpret_cast<VOID**>(&childPath)))) {
    context.Fail(result("child"), "no child with text input, text output and a device path");
    return;
  }
  // The child's path: the controller's, then the kind's node.
  const auto* node = reinterpret_cast<const UINT8*>(childPath) + pathSize - 4;
  context.Expect(PathSize(childPath) == pathSize + sizeof(VENDOR_DEVICE_PATH) &&
                     MemoryCompare(childPath, controllerPath, pathSize - 4) == 0 &&
                     MemoryCompare(node, &remaining.Node, sizeof(VENDOR_DEVICE_PATH)) == 0,
                 result("child-path"), "%u bytes", PathSize(childPath));
  ExpectWritten(context, result("start-bytes"), kStartBytes, sizeof(kStartBytes) - 1);
  if (first) CheckVariablesFilled(context, controllerPath, pathSize);

  CHAR16 box[] = {'A', 'B', 0x2554, 0x2192, 0};
  status = out->OutputString(out, box);
  context.ExpectStatus(status, EFI_SUCCESS, result("box-status"));
  ExpectWritten(context, result("box-bytes"), kind.Box, kind.BoxSize);
  CHAR16 accent[] = {0x00E9, 0};
  status = out->OutputString(out, accent);
  context.ExpectStatus(status, kind.AccentStatus, result("accent-status"));
  ExpectWritten(context, result("accent-bytes"), kind.Accent, kind.AccentSize);
  status = out->SetAttribute(out, 0x1F);
  context.ExpectStatus(status, EFI_SUCCESS, result("attribute-status"));
  ExpectWritten(context, result("attribute-bytes"), "\x1b[1m\x1b[37m\x1b[44m", 14);
  status = out->SetCursorPosition(out, 79, 24);
  context.ExpectStatus(status, EFI_SUCCESS, result("cursor-status"));
  ExpectWritten(context, result("cursor-bytes"), "\x1b[25;80H", 8);

  Key keys[kMaxKeys] = {};
  status = target::SerialLineSend(kind.Input, kind.InputSize);
  const UINTN got = EFI_ERROR(status) ? 0 : ReadKeys(context, in, keys, kind.KeyCount);
  context.Expect(got == kind.KeyCount && SameKeys(keys, kind.Keys, got), result("keys"),
                 "%u of %u keys; first {%x, %x}", got, kind.KeyCount, keys[0].ScanCode, keys[0].Unicode);

  // ESC R ESC r ESC R: the six characters reset the machine (recorded here) and still arrive as keys.
  static constexpr UINT8 kReset[] = {kEsc, 'R', kEsc, 'r', kEsc, 'R'};
  static constexpr Key kResetKeys[] = {{kEscape, 0}, {0, 'R'}, {kEscape, 0}, {0, 'r'}, {kEscape, 0}, {0, 'R'}};
  gResetCalls = 0;
  status = target::SerialLineSend(kReset, sizeof kReset);
  const UINTN resetKeys = EFI_ERROR(status) ? 0 : ReadKeys(context, in, keys, 6);
  context.Expect(gResetCalls == 1 && gResetType == EfiResetWarm, result("reset-sequence"), "%u resets, type %u",
                 gResetCalls, gResetType);
  context.Expect(resetKeys == 6 && SameKeys(keys, kResetKeys, 6), result("reset-keys"), "%u keys", resetKeys);

  status = bs->DisconnectController(controller, driver, child);
  context.ExpectStatus(status, EFI_SUCCESS, result("disconnect"));
  context.Expect(FindChild(bs, controller) == nullptr, result("child-gone"), "the child still holds serial I/O");
  target::SerialWrittenClear();
}

void RunSerialTerminalCheck(CheckContext& context) {
  EFI_HANDLE controller = nullptr;
  if (!context.ExpectStatus(target::SerialIoInstall(&controller), EFI_SUCCESS, "com2")) return;
  EFI_HANDLE driver = nullptr;
  if (!context.ExpectStatus(context.StartDriver("SerialTerminal", &driver), EFI_SUCCESS, "start")) return;
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_DEVICE_PATH_PROTOCOL* controllerPath = nullptr;
  if (EFI_ERROR(bs->HandleProtocol(controller, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                   reinterpret_cast<VOID**>(&controllerPath)))) {
    context.Fail("com2-path", "the controller has no device path");
    return;
  }
  const UINTN pathSize = PathSize(controllerPath);
  EFI_RUNTIME_SERVICES* rt = context.RuntimeServices();
  const bool variablesWereEmpty = ConsoleVariablesAbsent(rt);
  if (!variablesWereEmpty) context.Info("console variables not empty before the first bind");

  const auto savedReset = rt->ResetSystem;
  rt->ResetSystem = RecordReset;
  bool first = variablesWereEmpty;
  for (const KindCase& kind : kKinds) {
    RunKind(context, driver, controller, kind, first, controllerPath, pathSize);
    first = false;
  }

  // Unbinding the controller takes its instances out again; they were all the variables held.
  EFI_STATUS status = bs->DisconnectController(controller, driver, nullptr);
  context.ExpectStatus(status, EFI_SUCCESS, "unbind");
  if (variablesWereEmpty) {
    context.Expect(ConsoleVariablesAbsent(rt), "variables-emptied", "a console variable still exists after the unbind");
  }
  rt->ResetSystem = savedReset;
}

constinit const target::TargetCheck kSerialTerminalCheck = {
    .Driver = "SerialTerminal",
    .Order = target::kOrderConsumer,
    .Run = RunSerialTerminalCheck,
};
FW_TARGET_CHECK(kSerialTerminalCheck);

}  // namespace
