/*
 * Checks status code reporting: plain reports, reports that carry a device path, and the path
 * measurement the latter rely on. Calls go through the library to the platform's status code
 * protocol, which records them, and the tests read the recorded reports back. A report with a path
 * is a temporary pool record of a 20-byte header followed by the path, so snapshots check that the
 * record is freed on success and on failure. LibTest clears the library's cached protocol pointer,
 * so each test begins with a fresh lookup.
 */
#include <cstring>
#include <vector>

#include "LibTest.h"
#include "platform/core/DevicePathUtil.h"

namespace fwp::testing {
namespace {

const EFI_GUID kCaller = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kVendor = {0xCAFE0001, 0x1, 0x2, {1, 1, 2, 3, 5, 8, 13, 21}};

using StatusCodeTest = LibTest;

TEST_F(StatusCodeTest, ForwardsTheFiveArgumentsUnchanged) {
  // HeaderSize is 20, from two 16-bit sizes and a 16-byte GUID, and Size is 0 because no data
  // follows the header.
  EFI_STATUS_CODE_DATA data{20, 0, EFI_STATUS_CODE_SPECIFIC_DATA_GUID};
  EXPECT_EQ(LibReportStatus(EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x01040006, 7, &kCaller, &data), EFI_SUCCESS);
  ASSERT_EQ(statusCodes().Reports().size(), 1u);
  const StatusReport& r = statusCodes().Reports()[0];
  EXPECT_EQ(r.type, 0x40000002u);
  EXPECT_EQ(r.value, 0x01040006u);
  EXPECT_EQ(r.instance, 7u);
  EXPECT_TRUE(r.hasCallerId && SameGuid(r.callerId, kCaller));
  EXPECT_EQ(r.data.size(), 20u);
}

class BeforeTheProtocolExists : public LibTest {
 protected:
  BeforeTheProtocolExists() : LibTest(PlatformOptions{.statusCodeProtocol = false}) {}
};

TEST_F(BeforeTheProtocolExists, ReportsAreUnsupportedUntilItIsInstalled) {
  EXPECT_EQ(LibReportStatus(EFI_PROGRESS_CODE, 0x01030001, 0, nullptr, nullptr), EFI_UNSUPPORTED);
  auto before = Snapshot();
  // The record is built before the protocol turns out to be absent, so this path has something to
  // free.
  EXPECT_EQ(LibReportStatusWithPath(EFI_PROGRESS_CODE, 0x01030001, 0, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Snapshot(), before) << "the record is freed when the report fails";
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&h, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           statusCodes().Protocol()),
            EFI_SUCCESS);
  // The earlier failures were not remembered: the library looks for the protocol again and now
  // finds it.
  EXPECT_EQ(LibReportStatus(EFI_PROGRESS_CODE, 0x01030001, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(statusCodes().Reports().size(), 1u);
}

TEST_F(StatusCodeTest, LocatesTheProtocolOncePerImage) {
  LibReportStatus(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
  // The first report must come before this fault. With LocateProtocol failing from here on, the
  // second report can succeed only through the pointer the library kept.
  platform().Faults().FailService("LocateProtocol", EFI_NOT_FOUND, 0);
  EXPECT_EQ(LibReportStatus(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(statusCodes().Reports().size(), 2u);
}

struct PathCase {
  const char* name;
  std::vector<UINT8> path;  // empty: a null path
  UINTN size;
};

// The vendor node takes 4 + 16 = 20 bytes and the end node 4, which gives the 24 expected below.
std::vector<UINT8> VendorThenEnd() { return DevicePathBuilder().Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendor).Build(); }

std::vector<UINT8> TwoInstances() {
  std::vector<UINT8> p = DevicePathBuilder().Pci(0x1F, 0).Build();
  // A PCI node is 6 bytes long, so the end node's type is at index 6 and its subtype at index 7.
  // Measuring must go on past this node and count both instances, 2 * (6 + 4) = 20 bytes.
  p[6 + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;  // the first end node ends an instance only
  std::vector<UINT8> second = DevicePathBuilder().Pci(0x1A, 2).Build();
  p.insert(p.end(), second.begin(), second.end());
  return p;
}

std::vector<UINT8> EndWithTopBitSet() {
  std::vector<UINT8> p = DevicePathBuilder().Pci(2, 0).Build();
  // Without the top bit, 0xFF becomes 0x7F, the end type. A measurement that compared the whole
  // byte would run past the buffer.
  p[6] = 0xFF;  // type 0xFF: the top bit is ignored, so this still ends the path
  return p;
}

// LibTest already brings in the test base class, so the parameter comes from WithParamInterface.
// TestWithParam would add a second copy of that base.
class DevicePathReportTest : public LibTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DevicePathReportTest, RecordHoldsTheHeaderAndThePath) {
  const PathCase& c = GetParam();
  // An empty vector need not return null from data(), so the null path is chosen explicitly.
  auto* path = c.path.empty() ? nullptr : reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(c.path.data());
  EXPECT_EQ(LibDevicePathSize(path), c.size);
  auto before = Snapshot();
  ASSERT_EQ(LibReportStatusWithPath(EFI_PROGRESS_CODE, 0x01040004, 0, &kCaller, path), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before) << "the record is freed after the report";
  const StatusReport& r = statusCodes().Reports().back();
  ASSERT_EQ(r.data.size(), 20 + c.size);
  EFI_STATUS_CODE_DATA header;
  // The report data is a plain byte vector, so the header is copied out instead of being read
  // through a cast pointer.
  std::memcpy(&header, r.data.data(), sizeof header);
  EXPECT_EQ(header.HeaderSize, 20);
  EXPECT_EQ(header.Size, c.size);
  EXPECT_TRUE(SameGuid(header.Type, EFI_STATUS_CODE_SPECIFIC_DATA_GUID));
  if (c.size != 0) {
    EXPECT_EQ(std::memcmp(r.data.data() + 20, c.path.data(), c.size), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DevicePathReportTest,
                         ::testing::Values(PathCase{"Null", {}, 0}, PathCase{"VendorAndEnd", VendorThenEnd(), 24},
                                           PathCase{"TwoInstances", TwoInstances(), 20},
                                           PathCase{"EndTypeWithTopBit", EndWithTopBitSet(), 10}),
                         [](const auto& info) { return info.param.name; });

TEST_F(StatusCodeTest, PoolExhaustionReportsNothing) {
  // The record's allocation fails, so the library returns before it has anything to report.
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(LibReportStatusWithPath(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(statusCodes().Reports().empty());
}

TEST_F(StatusCodeTest, APathTooLongForTheRecordIsRefused) {
  // 65,516 bytes of path plus the 20-byte header no longer fit the 16-bit total length.
  std::vector<UINT8> path;
  // 65512 / 4 + 1 = 16379 nodes of 4 bytes make 65,516 bytes. Adding the 20-byte header gives
  // 65,536, one more than 16 bits can hold.
  const size_t nodes = 65512 / 4 + 1;
  // Each filler node is a bare 4-byte header, with its length stored low byte first as 4, 0.
  for (size_t i = 0; i < nodes - 1; ++i) path.insert(path.end(), {HARDWARE_DEVICE_PATH, 0x80, 4, 0});
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  ASSERT_EQ(LibDevicePathSize(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data())), 65516u);
  EXPECT_EQ(LibReportStatusWithPath(EFI_PROGRESS_CODE, 1, 0, nullptr,
                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data())),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(statusCodes().Reports().empty());
  // Removing one whole node from the front keeps the path well formed with its end node in place.
  // The total is now 65,512 + 20 = 65,532.
  path.erase(path.begin(), path.begin() + 4);  // 65,512 bytes: the largest that fits
  EXPECT_EQ(LibReportStatusWithPath(EFI_PROGRESS_CODE, 1, 0, nullptr,
                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data())),
            EFI_SUCCESS);
}

TEST_F(StatusCodeTest, ANodeShorterThanItsHeaderMakesThePathUnmeasurable) {
  // The PCI node claims a length of 0, so adding it would never move a walk forward. The result is
  // 0, the same as for a null path, so a size of 0 does not tell the two apart.
  std::vector<UINT8> path = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(LibDevicePathSize(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data())), 0u);
}

}  // namespace
}  // namespace fwp::testing
