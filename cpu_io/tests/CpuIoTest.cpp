// CpuIoRuntime through its installed protocol: the request check (widths, ranges, the 64-bit
// wrap, buffer alignment, the order in which faults are reported) and the element accesses the
// devices see, compared against the machine's access trace.
#include <cstring>
#include <vector>

#include "platform/testing/FwTest.h"
#include "protocols/CpuIo.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;

// Plain byte storage behind a memory window or a port range: reads return what was written.
class RegisterFile : public fwp::MmioDevice, public fwp::IoDevice {
 public:
  // The storage starts zeroed and keeps the size given here. Load and Store do not check bounds,
  // so the size must equal the length of the window or port range mapped onto the object, as SetUp
  // arranges.
  explicit RegisterFile(uint32_t size) : bytes_(size, 0) {}
  uint32_t MmioRead(uint64_t offset, uint32_t width) override { return Load(offset, width); }
  void MmioWrite(uint64_t offset, uint32_t width, uint32_t value) override { Store(offset, width, value); }
  // Port accesses arrive with the absolute port number while memory accesses arrive as window
  // offsets, so the base is subtracted here: port 0x84 with base 0x70 reaches byte 0x14. The base
  // must be set before the first port access, or the index runs past the storage.
  uint32_t IoRead(uint16_t port, uint32_t width) override { return Load(port - ioBase_, width); }
  void IoWrite(uint16_t port, uint32_t width, uint32_t value) override { Store(port - ioBase_, width, value); }
  void SetIoBase(uint16_t base) { ioBase_ = base; }
  // Gives direct access to the backing bytes. A test can seed device contents through it without
  // making a device access, so the machine's trace stays empty.
  uint8_t* At(uint64_t offset) { return bytes_.data() + offset; }

 private:
  // Copies `width` bytes into the low end of a zeroed value, so the unused upper bytes read as 0.
  // On a little-endian host the bytes 34 12 read with width 2 give 0x1234. The width may be at
  // most 4, the size of the value; 8-byte elements reach a device as two 4-byte accesses.
  uint32_t Load(uint64_t offset, uint32_t width) {
    uint32_t v = 0;
    std::memcpy(&v, bytes_.data() + offset, width);
    return v;
  }
  // The mirror of Load: only the low `width` bytes of the value are stored, and neighbouring bytes
  // keep their contents.
  void Store(uint64_t offset, uint32_t width, uint32_t value) { std::memcpy(bytes_.data() + offset, &value, width); }
  std::vector<uint8_t> bytes_;
  uint16_t ioBase_ = 0;
};

enum class Op { MemRead, MemWrite, IoRead, IoWrite };
// Start of the caller's buffer relative to 8-byte aligned storage. Plus4 is still aligned for a
// 4-byte element but not for an 8-byte one, Plus2 fails for 4 bytes, and Plus1 fails for
// everything wider than a byte.
enum class Buf { Null, Aligned, Plus1, Plus2, Plus4 };

constexpr uint64_t kTopWindow = 0xFFFFF000;  // a device window reaching the last byte below 4 GiB
constexpr uint16_t kLowPorts = 0x70;         // ports 0x70-0x8F
constexpr uint16_t kHighPorts = 0xFFF0;      // ports 0xFFF0-0xFFFF

class CpuIoTest : public fwp::testing::PlatformTest {
 protected:
  // The port bases are set before the ranges are mapped, and the devices are mapped before the
  // driver runs. The driver is started afresh for each test, and its interface is looked up only
  // after the entry point has succeeded.
  void SetUp() override {
    memory_.SetIoBase(0);
    lowPorts_.SetIoBase(kLowPorts);
    highPorts_.SetIoBase(kHighPorts);
    machine().MapMmio(kTopWindow, 0x1000, &memory_, "test-window");
    machine().MapIo(kLowPorts, 0x20, &lowPorts_, "test-ports-low");
    machine().MapIo(kHighPorts, 0x10, &highPorts_, "test-ports-high");
    ASSERT_EQ(images().Run("CpuIoRuntime").status, EFI_SUCCESS);
    cpuIo_ = Locate<EFI_CPU_IO_PROTOCOL>(EFI_CPU_IO_PROTOCOL_GUID);
    ASSERT_NE(cpuIo_, nullptr);
    // Cleared last, so that the trace a test compares holds only the accesses made by its own
    // protocol calls.
    machine().ClearTrace();
  }

  // The machine was given the addresses of these fixture members, so they are unmapped while they
  // still exist and before the base class tears the platform down.
  void TearDown() override {
    machine().UnmapMmio(&memory_);
    machine().UnmapIo(&lowPorts_);
    machine().UnmapIo(&highPorts_);
    PlatformTest::TearDown();
  }

  // The width is taken as a plain UINT32 and cast here, which lets a case pass values that are no
  // enumerator, such as 0xFFFFFFFF, through the protocol's typed parameter.
  EFI_STATUS Call(Op op, UINT32 width, UINT64 address, UINTN count, VOID* buffer) {
    auto w = static_cast<EFI_CPU_IO_PROTOCOL_WIDTH>(width);
    switch (op) {
      case Op::MemRead:
        return cpuIo_->Mem.Read(cpuIo_, w, address, count, buffer);
      case Op::MemWrite:
        return cpuIo_->Mem.Write(cpuIo_, w, address, count, buffer);
      case Op::IoRead:
        return cpuIo_->Io.Read(cpuIo_, w, address, count, buffer);
      case Op::IoWrite:
        return cpuIo_->Io.Write(cpuIo_, w, address, count, buffer);
    }
    // Reached only for an Op outside the four enumerators. No case expects EFI_ABORTED, so such a
    // mistake shows up as a failed comparison.
    return EFI_ABORTED;
  }

  VOID* BufferOf(Buf kind) {
    switch (kind) {
      case Buf::Null:
        return nullptr;
      case Buf::Aligned:
        return storage_;
      case Buf::Plus1:
        return storage_ + 1;
      case Buf::Plus2:
        return storage_ + 2;
      case Buf::Plus4:
        return storage_ + 4;
    }
    return nullptr;
  }

  RegisterFile memory_{0x1000};
  RegisterFile lowPorts_{0x20};
  RegisterFile highPorts_{0x10};
  EFI_CPU_IO_PROTOCOL* cpuIo_ = nullptr;
  // The 8-byte alignment is what makes the Buf offsets mean what they say; without it Aligned
  // could fail the driver's alignment check by chance. The largest transfer in the tables, 100
  // FIFO elements of 4 bytes, fills 400 bytes, because a FIFO width still advances the buffer.
  alignas(8) uint8_t storage_[1024] = {};
};

// ---- the request check: every width class, both address spaces, each fault in its order ----

struct CheckCase {
  const char* name;
  Op op;
  UINT32 width;
  UINT64 address;
  UINTN count;
  Buf buffer;
  EFI_STATUS expected;
  // Counts accesses, not elements: three 8-byte FIFO elements make six. The value is ignored when
  // the expected status is a failure.
  size_t accesses;  // device accesses made when the call succeeds
};

class CpuIoRequestCheck : public CpuIoTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CpuIoRequestCheck, StatusAndAccessCount) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(Call(c.op, c.width, c.address, c.count, BufferOf(c.buffer)), c.expected);
  // A refused request must leave the trace empty, which proves that validation finishes before the
  // first element is moved and no partial transfer takes place.
  const size_t expectedAccesses = c.expected == EFI_SUCCESS ? c.accesses : 0;
  EXPECT_EQ(machine().Trace().size(), expectedAccesses) << "no access may be made when a check fails";
}

// The first value past the valid widths, and so the smallest one the driver's `>=` comparison
// rejects.
constexpr UINT32 kWidth12 = EfiCpuIoWidthMaximum;

// The range cases follow from end = address + size * span - 1, with the limit inclusive. Two
// UINT32 elements at 0xFFFFFFFC end at 0x100000003 and are refused; 100 FIFO elements there count
// as one and end at 0xFFFFFFFF. Fill widths advance the address, so their full count matters. An
// empty FIFO request at 0 still has span 1, ends at 0 and succeeds with no accesses. An 8-byte
// port request at 0xFFFC ends at 0x10003, so it reports the range fault before the 8-byte refusal.
const CheckCase kCheckCases[] = {
    // Buffer checks come first, whatever else is wrong.
    {"MemNullBuffer", Op::MemRead, EfiCpuIoWidthUint8, kTopWindow, 1, Buf::Null, EFI_INVALID_PARAMETER, 0},
    {"MemNullBufferAddressOutOfRange", Op::MemWrite, EfiCpuIoWidthUint32, 0x100000000ull, 1, Buf::Null,
     EFI_INVALID_PARAMETER, 0},
    {"MemWidth12NullBuffer", Op::MemRead, kWidth12, kTopWindow, 1, Buf::Null, EFI_INVALID_PARAMETER, 0},
    {"IoNullBuffer", Op::IoWrite, EfiCpuIoWidthUint8, 0x80, 1, Buf::Null, EFI_INVALID_PARAMETER, 0},
    // Memory: a bad width is judged only after the request check passed.
    {"MemWidth12Valid", Op::MemRead, kWidth12, kTopWindow, 1, Buf::Aligned, EFI_INVALID_PARAMETER, 0},
    {"MemWidth12AddressOutOfRange", Op::MemRead, kWidth12, 0x100000000ull, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"MemWidthAllOnesMisaligned", Op::MemWrite, 0xFFFFFFFFu, kTopWindow, 1, Buf::Plus4, EFI_UNSUPPORTED, 0},
    {"MemWidthAllOnesValid", Op::MemWrite, 0xFFFFFFFFu, kTopWindow, 1, Buf::Aligned, EFI_INVALID_PARAMETER, 0},
    // Ports: a bad width is judged before anything else.
    {"IoWidth12NullBuffer", Op::IoRead, kWidth12, 0x80, 1, Buf::Null, EFI_INVALID_PARAMETER, 0},
    {"IoWidth12PortOutOfRange", Op::IoRead, kWidth12, 0x10000, 1, Buf::Aligned, EFI_INVALID_PARAMETER, 0},
    // Empty requests: the end address is Address - 1, which wraps at address 0.
    {"MemCountZeroAtZero", Op::MemRead, EfiCpuIoWidthUint8, 0, 0, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"MemCountZeroElsewhere", Op::MemRead, EfiCpuIoWidthUint32, kTopWindow, 0, Buf::Aligned, EFI_SUCCESS, 0},
    {"IoCountZeroAtZero", Op::IoWrite, EfiCpuIoWidthUint16, 0, 0, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoCountZeroElsewhere", Op::IoWrite, EfiCpuIoWidthUint16, 0x80, 0, Buf::Aligned, EFI_SUCCESS, 0},
    {"MemFifoCountZeroAtZero", Op::MemRead, EfiCpuIoWidthFifoUint8, 0, 0, Buf::Aligned, EFI_SUCCESS, 0},
    // The top of the memory space.
    {"MemFifoUint32AtTopHundredTimes", Op::MemRead, EfiCpuIoWidthFifoUint32, 0xFFFFFFFC, 100, Buf::Aligned,
     EFI_SUCCESS, 100},
    {"MemUint32AtTopTwoElements", Op::MemWrite, EfiCpuIoWidthUint32, 0xFFFFFFFC, 2, Buf::Aligned, EFI_UNSUPPORTED,
     0},
    {"MemUint32AtTopOneElement", Op::MemWrite, EfiCpuIoWidthUint32, 0xFFFFFFFC, 1, Buf::Aligned, EFI_SUCCESS, 1},
    {"MemFillUint16PastTop", Op::MemWrite, EfiCpuIoWidthFillUint16, 0xFFFFFFFE, 2, Buf::Aligned, EFI_UNSUPPORTED,
     0},
    {"MemUint64LastQword", Op::MemRead, EfiCpuIoWidthUint64, 0xFFFFFFF8, 1, Buf::Aligned, EFI_SUCCESS, 2},
    {"MemUint64CrossingTop", Op::MemRead, EfiCpuIoWidthUint64, 0xFFFFFFFC, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"MemFifoUint64AtLastQword", Op::MemWrite, EfiCpuIoWidthFifoUint64, 0xFFFFFFF8, 3, Buf::Aligned, EFI_SUCCESS,
     6},
    {"MemAbove4GiB", Op::MemRead, EfiCpuIoWidthUint8, 0x100000000ull, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"MemTopOf64BitSpace", Op::MemRead, EfiCpuIoWidthUint8, 0xFFFFFFFFFFFFFFFFull, 1, Buf::Aligned,
     EFI_UNSUPPORTED, 0},
    // Buffer alignment follows the element size; the device address is never checked.
    {"MemUint16OddBuffer", Op::MemRead, EfiCpuIoWidthUint16, kTopWindow, 1, Buf::Plus1, EFI_UNSUPPORTED, 0},
    {"MemUint32BufferPlus2", Op::MemRead, EfiCpuIoWidthFillUint32, kTopWindow, 1, Buf::Plus2, EFI_UNSUPPORTED, 0},
    {"MemUint64BufferPlus4", Op::MemWrite, EfiCpuIoWidthUint64, kTopWindow, 1, Buf::Plus4, EFI_UNSUPPORTED, 0},
    {"MemUint8OddBuffer", Op::MemRead, EfiCpuIoWidthUint8, kTopWindow, 1, Buf::Plus1, EFI_SUCCESS, 1},
    {"MemUint32UnalignedAddress", Op::MemRead, EfiCpuIoWidthUint32, kTopWindow + 1, 1, Buf::Aligned, EFI_SUCCESS,
     1},
    // The top of the port space.
    {"IoUint16AtFFFF", Op::IoWrite, EfiCpuIoWidthUint16, 0xFFFF, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoUint16AtFFFE", Op::IoWrite, EfiCpuIoWidthUint16, 0xFFFE, 1, Buf::Aligned, EFI_SUCCESS, 1},
    {"IoUint8AtFFFF", Op::IoRead, EfiCpuIoWidthUint8, 0xFFFF, 1, Buf::Aligned, EFI_SUCCESS, 1},
    {"IoFifoUint32AtTop", Op::IoRead, EfiCpuIoWidthFifoUint32, 0xFFFC, 10, Buf::Aligned, EFI_SUCCESS, 10},
    {"IoFillUint32PastTop", Op::IoWrite, EfiCpuIoWidthFillUint32, 0xFFFC, 2, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoPort10000", Op::IoRead, EfiCpuIoWidthUint8, 0x10000, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoPortWithUpperBits", Op::IoRead, EfiCpuIoWidthUint8, 0x100000080ull, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoUint32BufferPlus2", Op::IoRead, EfiCpuIoWidthUint32, 0x80, 1, Buf::Plus2, EFI_UNSUPPORTED, 0},
    // 8-byte port elements: refused only after the request check passed.
    {"IoUint64Aligned", Op::IoRead, EfiCpuIoWidthUint64, 0x80, 1, Buf::Aligned, EFI_INVALID_PARAMETER, 0},
    {"IoUint64OddBuffer", Op::IoRead, EfiCpuIoWidthUint64, 0x80, 1, Buf::Plus1, EFI_UNSUPPORTED, 0},
    {"IoUint64PastTop", Op::IoWrite, EfiCpuIoWidthUint64, 0xFFFC, 1, Buf::Aligned, EFI_UNSUPPORTED, 0},
    {"IoFillUint64Aligned", Op::IoWrite, EfiCpuIoWidthFillUint64, 0x80, 2, Buf::Aligned, EFI_INVALID_PARAMETER, 0},
};

// The case name becomes part of the test name, so each must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(CpuIo, CpuIoRequestCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- element accesses: what the device sees and what lands in the buffer ----

struct TransferCase {
  const char* name;
  Op op;
  UINT32 width;
  UINT64 address;
  UINTN count;
  // Left empty for writes, whose effect is judged by the trace alone.
  std::vector<uint8_t> device;  // bytes at `address` before the call (reads)
  std::vector<uint8_t> buffer;  // the buffer before the call
  std::vector<Access> trace;    // the device accesses, in order
  // May be longer than what the call should touch; the extra bytes then prove that the driver left
  // them alone.
  std::vector<uint8_t> after;   // the buffer after the call (same length as `buffer`)
};

class CpuIoTransfer : public CpuIoTest, public ::testing::WithParamInterface<TransferCase> {
 protected:
  // Turns a protocol address into a pointer into the device behind it: memory address W + 0x10
  // gives byte 0x10, port 0xFFFE gives byte 0xE of the high range, port 0x71 gives byte 1 of the
  // low range. Nothing checks the address, so a case must stay within the mapped ranges.
  uint8_t* DeviceBytes(Op op, UINT64 address) {
    if (op == Op::MemRead || op == Op::MemWrite) return memory_.At(address - kTopWindow);
    if (address >= kHighPorts) return highPorts_.At(address - kHighPorts);
    return lowPorts_.At(address - kLowPorts);
  }
};

TEST_P(CpuIoTransfer, DeviceAccessesAndBuffer) {
  const TransferCase& c = GetParam();
  std::memcpy(DeviceBytes(c.op, c.address), c.device.data(), c.device.size());
  // The case's bytes go to the start of the 8-byte aligned storage, so the buffer alignment check
  // passes for every width.
  std::memcpy(storage_, c.buffer.data(), c.buffer.size());
  ASSERT_EQ(Call(c.op, c.width, c.address, c.count, storage_), EFI_SUCCESS);
  // Compares space, direction, address, width, value and order together, so a split, merged,
  // repeated or reordered access fails even if the buffer ends up right.
  EXPECT_EQ(machine().Trace(), c.trace);
  EXPECT_TRUE(fwp::testing::SameBytes(c.after, storage_, c.after.size()));
}

constexpr uint64_t W = kTopWindow;
// These four build expected trace entries from address, width in bytes and value.
Access MemR(uint64_t a, uint32_t w, uint32_t v) { return {Space::Memory, Dir::Read, a, w, v}; }
Access MemW(uint64_t a, uint32_t w, uint32_t v) { return {Space::Memory, Dir::Write, a, w, v}; }
Access IoR(uint64_t a, uint32_t w, uint32_t v) { return {Space::Io, Dir::Read, a, w, v}; }
Access IoW(uint64_t a, uint32_t w, uint32_t v) { return {Space::Io, Dir::Write, a, w, v}; }

// FIFO widths hold the device address and fill widths hold the buffer. In the FIFO UINT64 write
// each element starts again at W + 0x50, yet its high half still goes to W + 0x54. The fill UINT16
// write sends 0xA55A three times and never fetches the 0x77 bytes. The fill UINT8 read stores A1,
// B2 and C3 over the same byte, leaving C3 with 0xEE untouched beside it.
const TransferCase kTransferCases[] = {
    {"MemWriteUint64IsTwoDwordsLowFirst", Op::MemWrite, EfiCpuIoWidthUint64, W + 0x10, 1, {},
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
     {MemW(W + 0x10, 4, 0x44332211), MemW(W + 0x14, 4, 0x88776655)},
     {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    {"MemReadUint64TwoElements", Op::MemRead, EfiCpuIoWidthUint64, W + 0x20, 2,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, std::vector<uint8_t>(16, 0),
     {MemR(W + 0x20, 4, 0x04030201), MemR(W + 0x24, 4, 0x08070605), MemR(W + 0x28, 4, 0x0C0B0A09),
      MemR(W + 0x2C, 4, 0x100F0E0D)},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"MemReadFifoUint32SameDwordRepeated", Op::MemRead, EfiCpuIoWidthFifoUint32, 0xFFFFFFFC, 3,
     {0x0D, 0xF0, 0xFE, 0xCA}, std::vector<uint8_t>(12, 0),
     {MemR(0xFFFFFFFC, 4, 0xCAFEF00D), MemR(0xFFFFFFFC, 4, 0xCAFEF00D), MemR(0xFFFFFFFC, 4, 0xCAFEF00D)},
     {0x0D, 0xF0, 0xFE, 0xCA, 0x0D, 0xF0, 0xFE, 0xCA, 0x0D, 0xF0, 0xFE, 0xCA}},
    {"MemWriteFillUint16OneValueAscending", Op::MemWrite, EfiCpuIoWidthFillUint16, W + 0x40, 3, {},
     {0x5A, 0xA5, 0x77, 0x77},
     {MemW(W + 0x40, 2, 0xA55A), MemW(W + 0x42, 2, 0xA55A), MemW(W + 0x44, 2, 0xA55A)},
     {0x5A, 0xA5, 0x77, 0x77}},
    {"MemWriteFifoUint64OneAddress", Op::MemWrite, EfiCpuIoWidthFifoUint64, W + 0x50, 2, {},
     {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
     {MemW(W + 0x50, 4, 1), MemW(W + 0x54, 4, 2), MemW(W + 0x50, 4, 3), MemW(W + 0x54, 4, 4)},
     {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}},
    {"MemReadFillUint8LastByteWins", Op::MemRead, EfiCpuIoWidthFillUint8, W + 0x60, 3, {0xA1, 0xB2, 0xC3},
     {0, 0xEE}, {MemR(W + 0x60, 1, 0xA1), MemR(W + 0x61, 1, 0xB2), MemR(W + 0x62, 1, 0xC3)}, {0xC3, 0xEE}},
    {"MemReadUint16Ascending", Op::MemRead, EfiCpuIoWidthUint16, W + 0x70, 2, {0x34, 0x12, 0x78, 0x56},
     {0, 0, 0, 0}, {MemR(W + 0x70, 2, 0x1234), MemR(W + 0x72, 2, 0x5678)}, {0x34, 0x12, 0x78, 0x56}},
    {"IoWriteFillUint8FourPorts", Op::IoWrite, EfiCpuIoWidthFillUint8, 0x80, 4, {}, {0x3C, 0x99},
     {IoW(0x80, 1, 0x3C), IoW(0x81, 1, 0x3C), IoW(0x82, 1, 0x3C), IoW(0x83, 1, 0x3C)}, {0x3C, 0x99}},
    {"IoWriteFifoUint8OnePort", Op::IoWrite, EfiCpuIoWidthFifoUint8, 0x80, 4, {}, {0x01, 0x02, 0x03, 0x04},
     {IoW(0x80, 1, 0x01), IoW(0x80, 1, 0x02), IoW(0x80, 1, 0x03), IoW(0x80, 1, 0x04)}, {0x01, 0x02, 0x03, 0x04}},
    {"IoReadUint8StoresFirstByteOnly", Op::IoRead, EfiCpuIoWidthUint8, 0x71, 1, {0x5E}, {0xAA, 0xBB, 0xCC, 0xDD},
     {IoR(0x71, 1, 0x5E)}, {0x5E, 0xBB, 0xCC, 0xDD}},
    {"IoReadUint16Ascending", Op::IoRead, EfiCpuIoWidthUint16, 0x74, 2, {0xEF, 0xBE, 0xAD, 0xDE}, {0, 0, 0, 0},
     {IoR(0x74, 2, 0xBEEF), IoR(0x76, 2, 0xDEAD)}, {0xEF, 0xBE, 0xAD, 0xDE}},
    {"IoWriteUint32Ascending", Op::IoWrite, EfiCpuIoWidthUint32, 0x84, 2, {}, {1, 2, 3, 4, 5, 6, 7, 8},
     {IoW(0x84, 4, 0x04030201), IoW(0x88, 4, 0x08070605)}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"IoReadFifoUint16AtLastWord", Op::IoRead, EfiCpuIoWidthFifoUint16, 0xFFFE, 2, {0x22, 0x11}, {0, 0, 0, 0},
     {IoR(0xFFFE, 2, 0x1122), IoR(0xFFFE, 2, 0x1122)}, {0x22, 0x11, 0x22, 0x11}},
    {"IoWriteUint8LastPort", Op::IoWrite, EfiCpuIoWidthUint8, 0xFFFF, 1, {}, {0x42}, {IoW(0xFFFF, 1, 0x42)}, {0x42}},
};

INSTANTIATE_TEST_SUITE_P(CpuIo, CpuIoTransfer, ::testing::ValuesIn(kTransferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the entry point ----

class CpuIoEntryTest : public fwp::testing::PlatformTest {};

// Load and Start are separate steps here so that the snapshot lies between them: the comparison
// then covers the entry point alone and not the cost of loading the image.
TEST_F(CpuIoEntryTest, InstallsTheInterfaceAloneOnANewHandleWithoutTouchingHardware) {
  fwp::ImageRecord* image = images().Load("CpuIoRuntime");
  ASSERT_NE(image, nullptr);
  auto before = Snapshot();
  EXPECT_EQ(images().Start(*image), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before) << "the driver allocates nothing";
  EXPECT_TRUE(machine().Trace().empty());

  std::vector<EFI_HANDLE> handles = platform().Protocols().HandlesWith(EFI_CPU_IO_PROTOCOL_GUID);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_NE(handles[0], image->handle) << "a new handle, not the image handle";
  // The new handle must carry this protocol and no other.
  EXPECT_EQ(platform().Protocols().Lookup(handles[0])->protocols.size(), 1u);
  ASSERT_EQ(image->installs.size(), 1u);
  EXPECT_TRUE(fwp::SameGuid(image->installs[0].guid, EFI_CPU_IO_PROTOCOL_GUID));
}

// DriverEntry returns the status of InstallProtocolInterface as it is, so the injected error must
// come out unchanged, with no handle carrying the protocol.
TEST_F(CpuIoEntryTest, ReturnsTheInstallationFailure) {
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(images().Run("CpuIoRuntime").status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(platform().Protocols().HandlesWith(EFI_CPU_IO_PROTOCOL_GUID).empty());
}

// Each of the four calls leaves a trace entry with its own mix of space and direction, so two
// swapped function pointers in the interface record would be noticed.
TEST_F(CpuIoEntryTest, MembersAreMemReadWriteThenIoReadWrite) {
  ASSERT_EQ(images().Run("CpuIoRuntime").status, EFI_SUCCESS);
  auto* cpuIo = Locate<EFI_CPU_IO_PROTOCOL>(EFI_CPU_IO_PROTOCOL_GUID);
  ASSERT_NE(cpuIo, nullptr);
  // Low memory stands in for a device here: the first megabyte is the machine's own.
  machine().LowMemory()[0x8000] = 0x5A;
  alignas(8) UINT8 byte = 0;
  machine().ClearTrace();
  EXPECT_EQ(cpuIo->Mem.Read(cpuIo, EfiCpuIoWidthUint8, 0x8000, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(cpuIo->Mem.Write(cpuIo, EfiCpuIoWidthUint8, 0x8001, 1, &byte), EFI_SUCCESS);
  // This fixture maps no devices, so port 0x80 is unclaimed here, unlike in CpuIoTest. The read
  // replaces the 0x5A in `byte` with 0xFF, and that is the value the port write below sends.
  EXPECT_EQ(cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint8, 0x80, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0xFF) << "an unclaimed port floats high";
  EXPECT_EQ(cpuIo->Io.Write(cpuIo, EfiCpuIoWidthUint8, 0x80, 1, &byte), EFI_SUCCESS);
  EXPECT_EQ(machine().Trace(), (std::vector<Access>{MemR(0x8000, 1, 0x5A), MemW(0x8001, 1, 0x5A),
                                                    IoR(0x80, 1, 0xFF), IoW(0x80, 1, 0xFF)}));
  // Confirms that the write reached memory itself and not just the trace.
  EXPECT_EQ(machine().LowMemory()[0x8001], 0x5A);
}

}  // namespace
