// BootScriptTap, the board's recording wrapper of the boot script protocol: callers that locate
// the protocol get the wrapper, every call reaches the recorder unchanged, and what it keeps of
// the open tables is, byte for byte, what the recorder closes into the image.
#include "platform/providers/BootScriptTap.h"

#include "platform/providers/BootScriptDecoder.h"
#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

// Each test starts with the recorder running and the tap already in front of it; script is what an
// ordinary caller would locate.
class BootScriptTapTest : public PlatformTest {
 protected:
  // The order matters: Install returns null when there is no recorder to wrap, and the protocol is
  // located only after Install so that the lookup can yield the wrapper.
  void SetUp() override {
    ASSERT_EQ(images().Run("S3ScriptRecorder").status, EFI_SUCCESS);
    tap = BootScriptTap::Install(platform());
    ASSERT_NE(tap, nullptr);
    script = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
  }
  // Closes `table` and returns the entries of the image the recorder hands out.
  std::vector<std::vector<uint8_t>> CloseAndDecode(UINT16 table) {
    EFI_PHYSICAL_ADDRESS address = 0;
    EXPECT_EQ(script->CloseTable(script, table, &address), EFI_SUCCESS);
    std::vector<std::vector<uint8_t>> out;
    // The address returned by the close must belong to a tracked allocation, whose size then
    // bounds the decoding.
    const Allocation* block = platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    if (block == nullptr) {
      ADD_FAILURE() << "the closed image is not allocated memory";
      return out;
    }
    auto* image = reinterpret_cast<const uint8_t*>(block->address);
    ScriptImage decoded = DecodeScriptImage(image, block->size);
    EXPECT_TRUE(decoded.error.empty()) << decoded.error;
    // Each entry is copied out by its offset and length, so the result stays valid once the image
    // is freed below.
    for (const ScriptEntry& e : decoded.entries) out.emplace_back(image + e.offset, image + e.offset + e.length);
    bs()->FreePool(reinterpret_cast<VOID*>(block->address));
    return out;
  }

  BootScriptTap* tap = nullptr;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
};

// Writes five entries of different opcodes to two tables, compares the tap's view of table 0 with
// the closed image, then checks what stays open.
TEST_F(BootScriptTapTest, CallersGetTheWrapperAndTheOpenTableIsWhatTheRecorderCloses) {
  ASSERT_EQ(script, tap->Protocol()) << "the protocol a caller locates is the wrapper";
  EXPECT_EQ(BootScriptTap::Install(platform()), tap) << "installed once";

  UINT16 ports[2] = {0x1234, 0xABCD};
  UINT32 value = 0xCAFEF00D, mask = 0x0000FFFF;
  UINT8 smbus[3] = {1, 2, 3};
  UINTN smbusLength = sizeof smbus;
  ASSERT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, UINT32{EfiBootScriptWidthUint16},
                          UINT64{0xCF8}, UINTN{2}, ports),
            EFI_SUCCESS);
  ASSERT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE, UINT32{EfiBootScriptWidthUint32},
                          UINT64{0xE00D8114}, &value, &mask),
            EFI_SUCCESS);
  // The only entry for table 1. It sits between writes to table 0, so the tap has to sort entries
  // by table and not by call order.
  ASSERT_EQ(script->Write(script, 1, EFI_BOOT_SCRIPT_STALL_OPCODE, UINTN{500}), EFI_SUCCESS);
  ASSERT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE, UINT32{0x50}, UINTN{7}, UINT32{6},
                          UINT32{1}, &smbusLength, smbus),
            EFI_SUCCESS);
  ASSERT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_DISPATCH_OPCODE, EFI_PHYSICAL_ADDRESS{0x9000}), EFI_SUCCESS);

  // Fetched before the close, since table 0 drops out of OpenTables() afterwards and its entries
  // are needed for the comparison.
  std::vector<BootScriptTap::OpenTable> open = tap->OpenTables();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].name, 0);
  EXPECT_EQ(open[1].name, 1);
  ASSERT_EQ(open[0].entries.size(), 4u);
  uint32_t total = 0;
  for (const auto& e : open[0].entries) total += static_cast<uint32_t>(e.size());
  EXPECT_EQ(open[0].totalLength, total);
  EXPECT_EQ(CloseAndDecode(0), open[0].entries) << "the wrapper's entries are the closed image's";

  open = tap->OpenTables();
  ASSERT_EQ(open.size(), 1u) << "a closed table is no longer open";
  EXPECT_EQ(open[0].name, 1);
  // Five writes and one close make six. The second Install and the lookups leave no record.
  ASSERT_EQ(tap->Calls().size(), 6u);
  EXPECT_TRUE(tap->Calls().back().close);
  EXPECT_NE(tap->Calls().back().image, 0u);
}

// Both calls must fail with the recorder's own status, and both must still appear in Calls(), in
// order.
TEST_F(BootScriptTapTest, ARefusedCallIsKeptWithTheRecordersAnswerAndIsNotInTheTable) {
  UINT8 data[300] = {};
  EXPECT_EQ(script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, UINT32{EfiBootScriptWidthUint8},
                          UINT64{0x1000}, UINTN{sizeof data}, data),
            EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(script->CloseTable(script, 7, &address), EFI_NOT_FOUND);
  ASSERT_EQ(tap->Calls().size(), 2u);
  EXPECT_EQ(tap->Calls()[0].status, EFI_INVALID_PARAMETER);
  // A refused write has no bytes to show, so its record carries the status with an empty entry.
  EXPECT_TRUE(tap->Calls()[0].entry.empty());
  EXPECT_EQ(tap->Calls()[1].status, EFI_NOT_FOUND);
  // Passes whether the refused write left table 0 open but empty or never opened it; only a stored
  // entry would fail.
  for (const auto& t : tap->OpenTables()) EXPECT_TRUE(t.entries.empty()) << "table " << t.name;
  EXPECT_TRUE(tap->EntriesSince(0, 0).empty());
}

// Uses a bare Platform instead of the fixture, because the fixture's SetUp runs the recorder.
TEST(BootScriptTapWithoutRecorder, NothingToWrap) {
  Platform platform;
  EXPECT_EQ(BootScriptTap::Install(platform), nullptr);
  EXPECT_EQ(BootScriptTap::Of(platform), nullptr);
}

}  // namespace
}  // namespace fwp::testing
