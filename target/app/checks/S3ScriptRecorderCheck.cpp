// S3ScriptRecorder on the target: entries of all nine opcodes recorded through the variadic
// Write, closed into a script image that is compared byte for byte with the encoding written out
// here by hand; the table-name, limit and error paths after it.
#include "../Check.h"
#include "lib/DriverSupportLib.h"
#include "protocols/BootScriptSave.h"

namespace {

// Header bytes 3-4 and 9-12 are reserved and left as the allocation gave them: not compared.
constexpr UINTN kReservedRanges[][2] = {{3, 2}, {9, 4}};

bool IsReserved(UINTN offset) {
  for (const auto& range : kReservedRanges) {
    if (offset >= range[0] && offset < range[0] + range[1]) return true;
  }
  return false;
}

// The image of table 0 below: header, the nine entries in recording order, end entry.
constexpr UINT8 kTableZero[] = {
    // header: opcode 0xAA, length 13, reserved, TableLength 205, reserved
    0xAA, 0x00, 0x0D, 0x00, 0x00, 0xCD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // I/O write: width Uint16, count 3, port 0x80, three 16-bit values (25 bytes)
    0x00, 0x00, 0x19, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A,
    // I/O read-modify-write: width Uint8, port 0x61, data 0x0C, mask 0xF3 (17 bytes)
    0x01, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00,
    0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0xF3,
    // memory write: width Uint32, count 1, address 0xE00D8114, value 0x11223344 (23 bytes)
    0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x14, 0x81, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,
    // memory read-modify-write: width Uint64, address 0x1FED00000 (above 4 GB),
    // data 0x0102030405060708, mask 0xFFFFFFFF00000000 (31 bytes)
    0x03, 0x00, 0x1F, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xD0, 0xFE, 0x01, 0x00, 0x00, 0x00,
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    // PCI configuration write: fill width 9 stored as is, unit 2 bytes, count 2,
    // address 0x001F0040, values 0xBEEF 0xCAFE (23 bytes)
    0x04, 0x00, 0x17, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x40, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0xFE, 0xCA,
    // PCI configuration read-modify-write: FIFO width 4 stored as is, unit 1 byte,
    // address 0x001B0004, data 0x06, mask 0xF9 (17 bytes)
    0x05, 0x00, 0x11, 0x04, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0xF9,
    // SMBus execute: slave address 0xA3 kept as 0x23, command 0x12345678, operation 3,
    // PEC check from the low byte of 0x101, 3 data bytes (31 bytes)
    0x06, 0x00, 0x1F, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,
    0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC,
    // stall: 1000 us as 8 bytes (11 bytes)
    0x07, 0x00, 0x0B, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // dispatch: entry point 0x100200000 (11 bytes)
    0x08, 0x00, 0x0B, 0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00,
    // end: opcode 0xFF, length 3
    0xFF, 0x00, 0x03,
};
static_assert(sizeof(kTableZero) == 205);

// Table 1, written between the entries of table 0: one stall of 5 us.
constexpr UINT8 kTableOne[] = {
    0xAA, 0x00, 0x0D, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x07, 0x00, 0x0B, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x00, 0x03,
};
static_assert(sizeof(kTableOne) == 27);

// A table holding no entry: only the header (TableLength 16) and the end entry.
constexpr UINT8 kEmptyTable[] = {
    0xAA, 0x00, 0x0D, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x03,
};

// Compares the closed image at `address` with `expected`; names the first differing byte.
bool ExpectImage(target::CheckContext& context, const char* name, EFI_PHYSICAL_ADDRESS address, const UINT8* expected,
                 UINTN size) {
  if (address == 0 || address > 0xFFFFFFFFull) {
    context.Fail(name, "image address %llx is not a 32-bit pointer", address);
    return false;
  }
  const auto* image = reinterpret_cast<const UINT8*>(static_cast<UINTN>(address));
  for (UINTN i = 0; i < size; ++i) {
    if (IsReserved(i)) continue;
    if (image[i] != expected[i]) {
      context.Fail(name, "byte %u is %02x, expected %02x", i, image[i], expected[i]);
      return false;
    }
  }
  context.Pass(name);
  return true;
}

// Closes `table` and compares it; the image is the caller's and is freed here.
void CloseAndCompare(target::CheckContext& context, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script, UINT16 table,
                     const char* name, const UINT8* expected, UINTN size) {
  EFI_PHYSICAL_ADDRESS address = 0;
  EFI_STATUS status = script->CloseTable(script, table, &address);
  if (EFI_ERROR(status)) {
    context.Fail(name, "CloseTable(%u) returned %r", table, status);
    return;
  }
  ExpectImage(context, name, address, expected, size);
  context.BootServices()->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(address)));
}

// Records the nine entries of kTableZero in table 0 and the stall of kTableOne in table 1 after
// the third, as their callers push the arguments.
EFI_STATUS RecordAllOpcodes(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* s) {
  static constexpr UINT16 kIoValues[] = {0x1234, 0x5678, 0x9ABC};
  static constexpr UINT8 kIoData = 0x0C;
  static constexpr UINT8 kIoMask = 0xF3;
  static constexpr UINT32 kMemValue = 0x11223344;
  static constexpr UINT64 kMemData = 0x0102030405060708ull;
  static constexpr UINT64 kMemMask = 0xFFFFFFFF00000000ull;
  static constexpr UINT16 kPciValues[] = {0xBEEF, 0xCAFE};
  static constexpr UINT8 kPciData = 0x06;
  static constexpr UINT8 kPciMask = 0xF9;
  static constexpr UINT8 kSmbusData[] = {0xAA, 0xBB, 0xCC};
  UINTN smbusLength = sizeof(kSmbusData);

  const EFI_STATUS results[] = {
      s->Write(s, 0, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{0x80}, UINTN{3}, kIoValues),
      s->Write(s, 0, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x61}, &kIoData, &kIoMask),
      s->Write(s, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xE00D8114}, UINTN{1},
               &kMemValue),
      s->Write(s, 1, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{5}),
      s->Write(s, 0, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, EfiBootScriptWidthUint64, UINT64{0x1FED00000}, &kMemData,
               &kMemMask),
      s->Write(s, 0, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, EfiBootScriptWidthFillUint16, UINT64{0x001F0040},
               UINTN{2}, kPciValues),
      s->Write(s, 0, EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE, EfiBootScriptWidthFifoUint8, UINT64{0x001B0004},
               &kPciData, &kPciMask),
      s->Write(s, 0, EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, UINT32{0xA3}, UINTN{0x12345678}, UINT32{3}, UINT32{0x101},
               &smbusLength, kSmbusData),
      s->Write(s, 0, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{1000}),
      s->Write(s, 0, EFI_BOOT_SCRIPT_DISPATCH_OPCODE, EFI_PHYSICAL_ADDRESS{0x100200000}),
  };
  for (EFI_STATUS status : results) {
    if (EFI_ERROR(status)) return status;
  }
  return EFI_SUCCESS;
}

void RunS3ScriptRecorderCheck(target::CheckContext& context) {
  EFI_STATUS status = context.StartDriver("S3ScriptRecorder");
  if (!context.ExpectStatus(status, EFI_SUCCESS, "start")) return;

  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  status = context.BootServices()->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr,
                                                  reinterpret_cast<VOID**>(&script));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  status = RecordAllOpcodes(script);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "write-all-opcodes")) return;
  // Table 1 first: closing one table leaves the other open and whole.
  CloseAndCompare(context, script, 1, "table-1-image", kTableOne, sizeof(kTableOne));
  CloseAndCompare(context, script, 0, "table-0-image", kTableZero, sizeof(kTableZero));

  EFI_PHYSICAL_ADDRESS address = 0;
  context.ExpectStatus(script->CloseTable(script, 0, &address), EFI_NOT_FOUND, "close-twice");
  context.ExpectStatus(script->CloseTable(script, 0x4242, &address), EFI_NOT_FOUND, "close-unknown");

  // An opcode above 8 is refused but opens the table: it closes into an empty image.
  context.ExpectStatus(script->Write(script, 7, 9, EfiBootScriptWidthUint8, UINT64{0}, UINTN{0}, nullptr),
                       EFI_INVALID_PARAMETER, "bad-opcode");
  CloseAndCompare(context, script, 7, "empty-table-image", kEmptyTable, sizeof(kEmptyTable));

  // The Length byte bounds an entry at 255 bytes: 236 data bytes fit a write entry, 240 do not.
  static constexpr UINT8 kLargeData[240] = {};
  context.ExpectStatus(script->Write(script, 3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32,
                                     UINT64{0x1000}, UINTN{60}, kLargeData),
                       EFI_INVALID_PARAMETER, "oversized-entry");
  status = script->Write(script, 3, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x1000},
                         UINTN{59}, kLargeData);
  if (context.ExpectStatus(status, EFI_SUCCESS, "largest-entry")) {
    status = script->CloseTable(script, 3, &address);
    if (context.ExpectStatus(status, EFI_SUCCESS, "largest-entry-close")) {
      const auto* image = reinterpret_cast<const UINT8*>(static_cast<UINTN>(address));
      UINT32 tableLength = image[5] | (image[6] << 8) | (image[7] << 16) | (static_cast<UINT32>(image[8]) << 24);
      context.Expect(image[13] == 0x02 && image[15] == 0xFF && tableLength == 255 + 16 &&
                         image[13 + 255] == 0xFF && image[13 + 255 + 2] == 0x03,
                     "largest-entry-image", "entry length %u, table length %u", image[15], tableLength);
      context.BootServices()->FreePool(reinterpret_cast<VOID*>(static_cast<UINTN>(address)));
    }
  }
}

constinit const target::TargetCheck kS3ScriptRecorderCheck = {
    .Driver = "S3ScriptRecorder",
    .Order = target::kOrderProducer,
    .Run = RunS3ScriptRecorderCheck,
};
FW_TARGET_CHECK(kS3ScriptRecorderCheck);

}  // namespace
