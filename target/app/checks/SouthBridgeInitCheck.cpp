// SouthBridgeInit on the target: QEMU's HD Audio controller at 27.0 and its codec behave like
// hardware. With a policy that keeps HD Audio and 31.0 on and turns every other function off, the
// driver must take the link out of reset, find and query the codec, send it the policy's matching
// verb table (and not the one for another revision), release its memory window, and record in
// table 0 one memory write per step, each holding the value read back: the functions q35 lacks
// (26, 28, 29, 30) read back all ones. The platform controller at 0x2004 is absent (reads all
// ones, so always busy): the driver gives up on it after its bounded wait and carries on.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/BootScriptSave.h"
#include "protocols/SouthBridgePolicy.h"

namespace {

constexpr UINTN Config(UINTN device, UINTN function, UINTN reg) { return PcieConfigAddress(device, function, reg); }

// HD Audio controller registers, written out here independently of the driver.
constexpr UINTN kHdaCommand = Config(27, 0, 0x04);
constexpr UINTN kHdaBarLow = Config(27, 0, 0x10);
constexpr UINTN kHdaBarHigh = Config(27, 0, 0x14);
constexpr UINTN kHdaHdctl = Config(27, 0, 0x40);
constexpr UINT16 kIc = 0x60;
constexpr UINT16 kIr = 0x64;
constexpr UINT16 kIcs = 0x68;

// The codec QEMU's hda-duplex presents at address 0.
constexpr UINT32 kQemuDuplexCodec = 0x1AF40022;
constexpr UINT8 kQemuCodecRevision = 0x01;

// The policy's table for that codec: four amplifier settings of its output converter (node 2),
// in an order that only a whole, in-order send leaves at left 0x2A, right 0x1C.
constexpr UINT32 kAmpVerbs[] = {
    0x0023B011,  // set output, left and right, gain 0x11
    0x0023B015,  // set output, left and right, gain 0x15
    0x0023A02A,  // set output, left only, gain 0x2A
    0x0023901C,  // set output, right only, gain 0x1C
};
// A table for another revision of the same codec: must not be sent.
constexpr UINT32 kOtherRevisionVerbs[] = {0x0023B07F, 0x0023B07F, 0x0023B07F, 0x0023B07F};

constinit HdaVerbTableHeader kVerbTables[] = {
    {.CodecId = kQemuDuplexCodec, .Reserved0 = 0, .CodecRevision = static_cast<UINT8>(kQemuCodecRevision + 1),
     .Reserved1 = 0, .GroupCountA = 1, .GroupCountB = 0, .Verbs = kOtherRevisionVerbs},
    {.CodecId = kQemuDuplexCodec, .Reserved0 = 0, .CodecRevision = kQemuCodecRevision, .Reserved1 = 0,
     .GroupCountA = 1, .GroupCountB = 0, .Verbs = kAmpVerbs},
};

constinit SOUTH_BRIDGE_POLICY_PROTOCOL kPolicy = {
    .Revision = SOUTH_BRIDGE_POLICY_REVISION,
    .DeviceEnables = SB_ENABLE_HDA | SB_ENABLE_31_0_DECODE,
    .HdaTrafficClass = 0,
    .HdaOptions = 0,
    .VerbTableCount = 2,
    .Reserved0 = 0,
    .VerbTables = kVerbTables,
    .Reserved1 = {},
    .MiscOptions = 0,
    .Reserved2 = {},
};

struct ExpectedRecord {
  UINT32 Address;
  UINT32 Width;  // EFI_BOOT_SCRIPT_WIDTH
  UINT32 Value;
};

constexpr UINT32 kAllOnes = 0xFFFFFFFF;
constexpr UINT32 kHdctlFromRegister = 0;  // placeholder: the value of 27.0 0x40, read after the run

// Table 0 in step order. Index 1 (27.0 0x40) holds whatever that byte reads.
constexpr ExpectedRecord kRecords[] = {
    {0xE00D00FC, EfiBootScriptWidthUint32, kAllOnes},  // 26.0 turned off
    {0xE00D8040, EfiBootScriptWidthUint8, kHdctlFromRegister},  // HD Audio codecs configured
    {0xE00E00FC, EfiBootScriptWidthUint32, kAllOnes},  // 28.0
    {0xE00E10FC, EfiBootScriptWidthUint32, kAllOnes},  // 28.1
    {0xE00E8020, EfiBootScriptWidthUint32, kAllOnes},  // 29.0
    {0xE00E8004, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00E80FC, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00E9020, EfiBootScriptWidthUint32, kAllOnes},  // 29.1
    {0xE00E9004, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00E90FC, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00EA020, EfiBootScriptWidthUint32, kAllOnes},  // 29.2
    {0xE00EA004, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00EA0FC, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00EF010, EfiBootScriptWidthUint32, kAllOnes},  // 29.7, revision 7 or less
    {0xE00EF004, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00EF064, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00EF0C0, EfiBootScriptWidthUint32, kAllOnes},
    {0xE00F00FC, EfiBootScriptWidthUint32, kAllOnes},  // 30.0
    {0xE00F10FC, EfiBootScriptWidthUint32, kAllOnes},  // 30.1
    {0xE00F20FC, EfiBootScriptWidthUint32, kAllOnes},  // 30.2
};
constexpr UINTN kRecordCount = sizeof(kRecords) / sizeof(kRecords[0]);

UINT32 ReadLe(const UINT8* p, UINTN n) {
  UINT32 v = 0;
  for (UINTN i = 0; i < n; ++i) v |= static_cast<UINT32>(p[i]) << (8 * i);
  return v;
}

// Compares the closed table 0 with kRecords; every read stays inside the image's TableLength.
void CompareTable(target::CheckContext& context, const UINT8* image, UINT32 hdctl) {
  UINT32 tableLength = ReadLe(image + 5, 4);
  UINTN at = 13;
  UINTN index = 0;
  while (at + 3 <= tableLength) {
    UINT16 opCode = static_cast<UINT16>(ReadLe(image + at, 2));
    UINT8 length = image[at + 2];
    if (opCode == SCRIPT_END_OPCODE) break;
    if (length < 3 || at + length > tableLength) {
      context.Fail("records", "entry at offset %u has length %u past the table's %u bytes", at, length, tableLength);
      return;
    }
    if (index >= kRecordCount) {
      context.Fail("records", "more than %u records", kRecordCount);
      return;
    }
    const ExpectedRecord& want = kRecords[index];
    UINT32 unit = 1u << (want.Width & 3);
    UINT32 expectedValue = index == 1 ? hdctl : want.Value;
    if (opCode != EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE || length != 19 + unit) {
      context.Fail("records", "record %u: opcode %u length %u", index, opCode, length);
      return;
    }
    UINT32 width = ReadLe(image + at + 3, 4);
    UINT32 count = ReadLe(image + at + 7, 4);
    UINT32 addressLow = ReadLe(image + at + 11, 4);
    UINT32 addressHigh = ReadLe(image + at + 15, 4);
    UINT32 value = ReadLe(image + at + 19, unit);
    if (width != want.Width || count != 1 || addressLow != want.Address || addressHigh != 0 || value != expectedValue) {
      context.Fail("records", "record %u: width %u count %u address %x value %x, expected width %u address %x value %x",
                   index, width, count, addressLow, value, want.Width, want.Address, expectedValue);
      return;
    }
    at += length;
    ++index;
  }
  context.Expect(index == kRecordCount, "records", "%u records, expected %u", index, kRecordCount);
}

// The immediate command interface, for reading the codec's state after the driver is done.
bool ImmediateCommand(UINTN base, UINT32 verb, UINT32* response) {
  for (UINT32 i = 0; i < 1000 && (MmioRead16(base + kIcs) & 1) != 0; ++i) {}
  if ((MmioRead16(base + kIcs) & 1) != 0) return false;
  MmioWrite32(base + kIc, verb);
  MmioWrite16(base + kIcs, static_cast<UINT16>(MmioRead16(base + kIcs) | 0x3));
  for (UINT32 i = 0; i < 1000; ++i) {
    if ((MmioRead16(base + kIcs) & 0x3) == 0x2) {
      *response = MmioRead32(base + kIr);
      return true;
    }
  }
  return false;
}

void RunSouthBridgeInitCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  if (MmioRead16(Config(27, 0, 0)) == 0xFFFF) {
    context.Fail("hd-audio-present", "no function at 27.0");
    return;
  }
  UINT16 savedCommand = MmioRead16(kHdaCommand);
  UINT32 savedBarLow = MmioRead32(kHdaBarLow);
  UINT32 savedBarHigh = MmioRead32(kHdaBarHigh);
  context.Info("27.0 before: command %x, BAR %x:%x; 31.0 revision %x", savedCommand, savedBarHigh, savedBarLow,
               MmioRead8(Config(31, 0, 0x08)));

  if (!context.ExpectStatus(context.StartDriver("S3ScriptRecorder"), EFI_SUCCESS, "recorder-start")) return;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  EFI_STATUS status =
      bs->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&script));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "recorder-protocol")) return;
  // Whatever earlier checks left in table 0 is theirs and done with: start from an empty table.
  EFI_PHYSICAL_ADDRESS leftover = 0;
  if (script->CloseTable(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &leftover) == EFI_SUCCESS) {
    bs->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(leftover)));
  }

  EFI_HANDLE policyHandle = nullptr;
  status = bs->InstallProtocolInterface(&policyHandle, &SOUTH_BRIDGE_POLICY_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        &kPolicy);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "policy-install")) return;

  UINTN allocatedBefore = target::MemorySpace().AllocatedCount();
  if (!context.ExpectStatus(context.StartDriver("SouthBridgeInit"), EFI_SUCCESS, "start")) return;

  // The window is released: address space freed, BAR cleared, memory decoding off, bus master on.
  UINT16 command = MmioRead16(kHdaCommand);
  UINT32 barLow = MmioRead32(kHdaBarLow);
  context.Expect(target::MemorySpace().AllocatedCount() == allocatedBefore, "window-freed",
                 "%u memory-space allocations, %u before", target::MemorySpace().AllocatedCount(), allocatedBefore);
  context.Expect((barLow & 0xFFFFC000) == 0 && MmioRead32(kHdaBarHigh) == 0, "bar-cleared", "BAR %x:%x",
                 MmioRead32(kHdaBarHigh), barLow);
  context.Expect((command & 0x2) == 0 && (command & 0x4) != 0, "decoding-off", "command %x", command);

  EFI_PHYSICAL_ADDRESS address = 0;
  status = script->CloseTable(script, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &address);
  if (context.ExpectStatus(status, EFI_SUCCESS, "table-0")) {
    CompareTable(context, reinterpret_cast<const UINT8*>(static_cast<UINTN>(address)), MmioRead8(kHdaHdctl));
    bs->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(address)));
  }

  // Give the controller back its own BAR and read what the codec holds now.
  MmioWrite32(kHdaBarLow, savedBarLow);
  MmioWrite32(kHdaBarHigh, savedBarHigh);
  MmioWrite16(kHdaCommand, static_cast<UINT16>(savedCommand | 0x2));
  UINTN base = savedBarLow & 0xFFFFC000;
  if (!context.Expect(base != 0, "own-bar", "the firmware left 27.0 without a memory BAR")) return;
  UINT32 vendor = 0;
  UINT32 left = 0;
  UINT32 right = 0;
  bool answered = (MmioRead32(base + 0x08) & 1) != 0 && ImmediateCommand(base, 0x000F0000, &vendor) &&
                  ImmediateCommand(base, 0x002BA000, &left) && ImmediateCommand(base, 0x002B8000, &right);
  MmioWrite16(kHdaCommand, savedCommand);
  if (!context.Expect(answered, "link-running", "the codec does not answer after the driver ran")) return;
  context.Info("codec %x; output amplifier of node 2: left %x, right %x", vendor, left, right);
  context.Expect(vendor == kQemuDuplexCodec, "codec-id", "codec %x", vendor);
  context.Expect((left & 0x7F) == 0x2A && (right & 0x7F) == 0x1C, "verb-table-sent",
                 "left gain %x, right gain %x: expected 2a, 1c", left & 0x7F, right & 0x7F);
}

constinit const target::TargetCheck kSouthBridgeInitCheck = {
    .Driver = "SouthBridgeInit",
    .Order = target::kOrderConsumer,
    .Run = RunSouthBridgeInitCheck,
};
FW_TARGET_CHECK(kSouthBridgeInitCheck);

}  // namespace
