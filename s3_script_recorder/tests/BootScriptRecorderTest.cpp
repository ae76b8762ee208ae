/*
 * Checks the boot script recorder through its installed protocol: entries go in with Write, come
 * back as an image from CloseTable, and are compared with bytes built by hand. RecorderTest starts
 * the driver before each test, and its Close helper checks and frees the image buffer. One table
 * of encoding cases serves both the test of single entries and the test that records them all into
 * one image. The failure tests make a chosen allocation or service fail and compare snapshots to
 * find anything left behind. RecorderEntryTest leaves starting the driver to its tests, because
 * there the start has to fail.
 */
#include <cstring>
#include <vector>

#include "platform/providers/BootScriptDecoder.h"
#include "platform/testing/FwTest.h"
#include "protocols/BootScriptSave.h"

namespace fwp::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian field builder for expected entries.
struct Le {
  Bytes b;
  // Each call returns the builder, so an entry reads as one chain in field order. The wider calls
  // split their value and append the low half first: u16(0x1234) appends 0x34, then 0x12.
  Le& u8(uint8_t v) { b.push_back(v); return *this; }
  Le& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Le& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Le& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  Le& raw(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
};

// Runs the driver and locates its protocol before each test, so the tests begin without open
// tables.
class RecorderTest : public PlatformTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(images().Run("S3ScriptRecorder").status, EFI_SUCCESS);
    script = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    ASSERT_NE(script, nullptr);
  }

  // Closes `table` and returns its image (freeing the pool buffer).
  Bytes Close(UINT16 table) {
    EFI_PHYSICAL_ADDRESS address = 0;
    EXPECT_EQ(script->CloseTable(script, table, &address), EFI_SUCCESS);
    // The address stays 0 when CloseTable fails; the empty result then lets the calling test fail
    // on its size.
    if (address == 0) return {};
    auto* image = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    uint32_t length;
    // TableLength starts at byte 5, which is not a multiple of its size, so it is copied out
    // rather than read through a pointer.
    std::memcpy(&length, image + 5, 4);
    Bytes out(image, image + length);
    const Allocation* block = platform().Memory().Find(image);
    // The caller owns the image and frees it as pool memory, so it must be a pool block of its
    // own, exactly as long as its header says.
    EXPECT_TRUE(block != nullptr && block->type == EfiBootServicesData && block->size == length);
    bs()->FreePool(image);
    return out;
  }

  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
};

// One encoding case: a call of Write and the entry it must produce.
struct EncodingCase {
  const char* name;
  EFI_STATUS (*write)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL*);
  Bytes expected;
};

UINT32 kData32 = 0x12345678;
UINT16 kData16[3] = {0x1111, 0x2222, 0x3333};
UINT64 kData64 = 0x1122334455667788ull;
UINT64 kMask64 = 0xFFFF0000FFFF0000ull;
UINT8 kSmbusData[5] = {9, 8, 7, 6, 5};
// Write takes the SMBus length by pointer, so it needs an object with an address.
UINTN kSmbusLength = 5;

// One case for each of the nine opcodes. The third expected byte is the whole entry's length: a
// write has 19 fixed bytes, so three 16-bit units give 19 + 6 = 25; a read-write has 15, SMBus 28,
// and stall and dispatch are 11 in all. The SMBus case also passes a PEC argument of 0xFFFFFF01,
// of which only the low byte, 1, may be recorded.
std::vector<EncodingCase> EncodingCases() {
  return {
      {"MemWrite32",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xE00D8114}, UINTN{1}, &kData32); },
       Le().u16(2).u8(23).u32(2).u32(1).u64(0xE00D8114).u32(0x12345678).b},
      {"IoWrite16Count3",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, EfiBootScriptWidthUint16, UINT64{0xCF8}, UINTN{3}, kData16); },
       Le().u16(0).u8(25).u32(1).u32(3).u64(0xCF8).u16(0x1111).u16(0x2222).u16(0x3333).b},
      {"PciWriteFifo8",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE, EfiBootScriptWidthFifoUint8, UINT64{0x00FA0004}, UINTN{2}, &kData32); },
       Le().u16(4).u8(21).u32(4).u32(2).u64(0x00FA0004).u8(0x78).u8(0x56).b},
      {"IoReadWriteFill16",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE, EfiBootScriptWidthFillUint16, UINT64{0x2004}, &kData16[0], &kData16[1]); },
       Le().u16(1).u8(19).u32(9).u64(0x2004).u16(0x1111).u16(0x2222).b},
      {"MemReadWrite64",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, EfiBootScriptWidthUint64, UINT64{0x1FEDC0000ull}, &kData64, &kMask64); },
       Le().u16(3).u8(31).u32(3).u64(0x1FEDC0000ull).u64(kData64).u64(kMask64).b},
      {"PciReadWrite8",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE, EfiBootScriptWidthUint8, UINT64{0x00F80041}, &kData32, &kData32); },
       Le().u16(5).u8(17).u32(0).u64(0x00F80041).u8(0x78).u8(0x78).b},
      {"SmbusMasksTheSlaveAddress",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, UINT32{0xA3}, UINTN{0x87654321}, UINT32{6}, UINT32{0xFFFFFF01}, &kSmbusLength, kSmbusData); },
       Le().u16(6).u8(33).u64(0x23).u64(0x87654321).u32(6).u8(1).u32(5).raw({9, 8, 7, 6, 5}).b},
      {"Stall",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{0xFFFFFFFF}); },
       Le().u16(7).u8(11).u64(0xFFFFFFFF).b},
      {"Dispatch",
       [](auto* s) { return s->Write(s, 0, EFI_BOOT_SCRIPT_DISPATCH_OPCODE, EFI_PHYSICAL_ADDRESS{0x123456789ABCull}); },
       Le().u16(8).u8(11).u64(0x123456789ABCull).b},
  };
}

class EncodingTest : public RecorderTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodingTest, EntryIsEncodedByteForByte) {
  ASSERT_EQ(GetParam().write(script), EFI_SUCCESS);
  Bytes image = Close(0);
  // An image adds 16 bytes to its entries: a 13-byte header in front and a 3-byte end entry
  // behind. Cutting off both leaves the entry under test.
  ASSERT_EQ(image.size(), GetParam().expected.size() + 16);
  Bytes entry(image.begin() + 13, image.end() - 3);
  EXPECT_TRUE(SameBytes(GetParam().expected, entry.data(), entry.size()));
}

INSTANTIATE_TEST_SUITE_P(Opcodes, EncodingTest, ::testing::ValuesIn(EncodingCases()),
                         [](const auto& info) { return info.param.name; });

// Records every encoding case into table 0 and expects the entries back to back, without padding,
// in the order of the calls.
TEST_F(RecorderTest, AllNineOpcodesCloseIntoOneImageInRecordingOrder) {
  Bytes expected;
  for (const EncodingCase& c : EncodingCases()) {
    ASSERT_EQ(c.write(script), EFI_SUCCESS) << c.name;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  }
  Bytes image = Close(0);
  ASSERT_EQ(image.size(), expected.size() + 16);
  // Header: opcode 0xAA, length 13, TableLength at byte 5; end entry 0xFF, length 3.
  EXPECT_EQ(image[0], 0xAA);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 13);
  uint32_t tableLength;
  std::memcpy(&tableLength, &image[5], 4);
  EXPECT_EQ(tableLength, image.size());
  EXPECT_TRUE(SameBytes(expected, image.data() + 13, expected.size()));
  EXPECT_TRUE(SameBytes({0xFF, 0x00, 0x03}, image.data() + image.size() - 3, 3));

  // Decodes the same image as a consumer would, stepping from entry to entry, to show that the
  // lengths lead to the end entry.
  ScriptImage decoded = DecodeScriptImage(image.data(), image.size());
  EXPECT_TRUE(decoded.error.empty()) << decoded.error;
  EXPECT_TRUE(decoded.terminated);
  auto cases = EncodingCases();
  ASSERT_EQ(decoded.entries.size(), cases.size());
  // The first expected byte is the low byte of the opcode, which is the whole opcode here since
  // all are below 256.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(decoded.entries[i].opCode, cases[i].expected[0]) << i;
}

// Opcode 9 is one past the dispatch opcode, 8. No further arguments are passed because the refusal
// comes before any is read. The table still exists, so closing it gives a header directly followed
// by the end entry at byte 13.
TEST_F(RecorderTest, AnUnknownOpcodeIsRefusedButOpensTheTable) {
  EXPECT_EQ(script->Write(script, 7, 9), EFI_INVALID_PARAMETER);
  Bytes image = Close(7);
  ASSERT_EQ(image.size(), 16u);
  uint32_t tableLength;
  std::memcpy(&tableLength, &image[5], 4);
  EXPECT_EQ(tableLength, 16u);
  EXPECT_EQ(image[13], 0xFF);
  EXPECT_EQ(image[15], 3);
}

// Alternates between two tables: table 0 receives the values 0 and 2, table 1 the values 1 and 3.
TEST_F(RecorderTest, TablesAreKeptApartEachInItsOwnOrder) {
  UINT32 values[4] = {0, 1, 2, 3};
  for (UINT32 i = 0; i < 4; ++i) {
    ASSERT_EQ(script->Write(script, static_cast<UINT16>(i % 2), EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE,
                            EfiBootScriptWidthUint32, UINT64{0x1000 + i}, UINTN{1}, &values[i]),
              EFI_SUCCESS);
  }
  for (UINT16 table = 0; table < 2; ++table) {
    // Two 32-bit writes of 23 bytes plus 16 make 62. The temporary image lives until the end of
    // this statement, so it outlasts the decoding.
    ScriptImage decoded = DecodeScriptImage(Close(table).data(), 16 + 2 * 23);
    ASSERT_EQ(decoded.entries.size(), 2u);
    EXPECT_EQ(decoded.entries[0].values, std::vector<uint64_t>{table});
    EXPECT_EQ(decoded.entries[1].values, std::vector<uint64_t>{table + 2u});
  }
}

TEST_F(RecorderTest, CloseTableOfAnUnknownOrClosedNameIsNotFound) {
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(script->CloseTable(script, 3, &address), EFI_NOT_FOUND);
  ASSERT_EQ(script->Write(script, 3, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{10}), EFI_SUCCESS);
  Close(3);
  EXPECT_EQ(script->CloseTable(script, 3, &address), EFI_NOT_FOUND);
  // A later Write under the same name starts a new, empty table.
  ASSERT_EQ(script->Write(script, 3, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{20}), EFI_SUCCESS);
  // Room for one 11-byte stall only: the entry recorded before the close has not come back.
  EXPECT_EQ(Close(3).size(), 16u + 11u);
}

// The Length byte is the only size a consumer has, so an entry over 255 bytes is refused.
TEST_F(RecorderTest, EntriesThatDoNotFitTheLengthByteAreRefused) {
  // Large enough for the 236 bytes of the biggest accepted entry. The refused counts may exceed
  // it, as they are turned down before any data is copied.
  static UINT8 data[300] = {};
  struct Case {
    UINT16 opCode;
    UINTN count;
    EFI_STATUS expected;
  } cases[] = {
      {EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 236, EFI_SUCCESS},          // 19 + 236 = 255
      {EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 237, EFI_INVALID_PARAMETER},
      {EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, 0x40000000, EFI_INVALID_PARAMETER},  // no 32-bit wrap to small
      {EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, 227, EFI_SUCCESS},      // 28 + 227 = 255
      {EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, 228, EFI_INVALID_PARAMETER},
  };
  UINT32 expectedTotal = 0;
  for (const Case& c : cases) {
    EFI_STATUS status;
    if (c.opCode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE) {
      status = script->Write(script, 0, c.opCode, EfiBootScriptWidthUint8, UINT64{0x5000}, c.count, data);
    } else {
      UINTN length = c.count;
      status = script->Write(script, 0, c.opCode, UINT32{0x10}, UINTN{0}, UINT32{0}, UINT32{0}, &length, data);
    }
    EXPECT_EQ(status, c.expected) << c.count;
    // Both accepted cases are exactly 255 bytes long, so the final image must be 2 * 255 + 16 =
    // 526 bytes; a refused entry that was recorded anyway would make it longer.
    if (status == EFI_SUCCESS) expectedTotal += 255;
  }
  EXPECT_EQ(Close(0).size(), expectedTotal + 16);
}

// Fails each allocation of Write and CloseTable in turn and checks that the caller could simply
// try again.
TEST_F(RecorderTest, FailedAllocationsLeaveTheTablesAsTheyWere) {
  UINT32 value = 0xAB;
  auto write = [&](UINT16 table) {
    return script->Write(script, table, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x10},
                         UINTN{1}, &value);
  };
  // The table record of a new name: nothing changes, the name stays unknown.
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(write(5), EFI_OUT_OF_RESOURCES);
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(script->CloseTable(script, 5, &address), EFI_NOT_FOUND);

  // Table 0 has to exist before the loop: its writes then allocate only the entry buffer and the
  // node, which are the first and second allocations to fail.
  ASSERT_EQ(write(0), EFI_SUCCESS);
  auto before = Snapshot();
  for (uint32_t nth : {1u, 2u}) {  // the entry buffer, then the node
    platform().Faults().FailPoolAllocation(nth);
    EXPECT_EQ(write(0), EFI_OUT_OF_RESOURCES) << nth;
    EXPECT_EQ(Snapshot(), before) << "entry not recorded, nothing kept, case " << nth;
  }
  // The image buffer: the table stays open with all its entries.
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(script->CloseTable(script, 0, &address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Snapshot(), before);
  // Holds the single entry written before the failures, 16 + 23 = 39 bytes, and shows that the
  // table can still be closed after a failed attempt.
  EXPECT_EQ(Close(0).size(), 16u + 23u);
}

TEST_F(RecorderTest, AClosedTableLeavesOnlyTheCallersImage) {
  // Taken before the table exists, so equality at the end means that the table record, the 50
  // entry buffers and their nodes are all gone; Close has freed the image itself.
  auto before = Snapshot();
  UINT32 value = 1;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0x10},
                            UINTN{1}, &value),
              EFI_SUCCESS);
  }
  EXPECT_EQ(Close(0).size(), 16u + 50 * 23);
  EXPECT_EQ(Snapshot(), before);
}

using RecorderEntryTest = PlatformTest;

// The instance is the driver's first pool allocation. When it fails, the entry point returns
// before it installs the protocol, so nothing can be located.
TEST_F(RecorderEntryTest, InstanceAllocationFailureInstallsNothing) {
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(images().Run("S3ScriptRecorder").status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID), nullptr);
}

TEST_F(RecorderEntryTest, InstallFailureIsReturnedAndTheInstanceFreed) {
  auto before = Snapshot();
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  ImageRecord& image = images().Run("S3ScriptRecorder");
  EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
  // The instance was allocated before the failed installation, so an empty pool at exit shows that
  // the error path released it.
  EXPECT_EQ(image.poolAtExit, 0u);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace fwp::testing
