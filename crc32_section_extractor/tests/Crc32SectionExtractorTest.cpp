// The CRC32 section extractor: the payload copy, the authentication status in each case, the
// refusal of sections that are not CRC32 sections or whose lengths do not hold together.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/testing/FwTest.h"
#include "protocols/GuidedSectionExtraction.h"
#include "protocols/SecurityPolicyOverride.h"

namespace {

using fwp::testing::SameBytes;

// The three values combine with OR. Each repeats the same bits in its upper and lower half, so
// kSigned | kFailed is 0x000A000A and kSigned | kOverride is 0x00030003.
constexpr UINT32 kSigned = 0x00020002;
constexpr UINT32 kFailed = 0x00080008;
constexpr UINT32 kOverride = 0x00010001;
// Written into the outputs before a call, so a test can tell an output that was left alone from
// one that was set to 0.
constexpr UINT32 kUntouched = 0xDEADBEEF;

UINT32 Crc(const std::vector<uint8_t>& bytes) {
  return static_cast<UINT32>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The defaults describe a well-formed section. The tests fill it with designated initializers,
// which C++ accepts only in declaration order, so reordering the fields breaks them.
struct SectionLayout {
  std::vector<uint8_t> payload;
  // Not derived from the payload: a test that wants a matching CRC must pass Crc(payload) itself.
  UINT32 crc = 0;
  UINT32 size = 0;          // 0: header + payload
  UINT16 dataOffset = 28;
  UINT8 type = EFI_SECTION_GUID_DEFINED;
  EFI_GUID guid = EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID;
};

// The section bytes: the 28-byte header, then the payload at its DataOffset.
std::vector<uint8_t> Section(const SectionLayout& s) {
  // At least 28 bytes, so the header writes below stay in bounds even for a small dataOffset with
  // little payload. Four payload bytes at the default offset give 32.
  size_t total = std::max<size_t>(28, size_t{s.dataOffset} + s.payload.size());
  std::vector<uint8_t> out(total, 0);
  // An explicit size changes only what the header claims, never the length of the buffer. Since 0
  // means "compute it", a section that declares Size 0 has to be patched after it is built.
  UINT32 size = s.size != 0 ? s.size : static_cast<UINT32>(s.dataOffset + s.payload.size());
  // Size is a 24-bit little-endian field: 0x40 is stored as 40 00 00, and bits above the low 24
  // are dropped.
  out[0] = size & 0xFF;
  out[1] = (size >> 8) & 0xFF;
  out[2] = (size >> 16) & 0xFF;
  out[3] = s.type;
  // The fields are copied as bytes because the vector promises no alignment for them. The GUID
  // fills bytes 4 to 19, DataOffset 20 and 21, the CRC 24 to 27; bytes 22 and 23 stay 0.
  std::memcpy(&out[4], &s.guid, 16);
  std::memcpy(&out[20], &s.dataOffset, 2);
  std::memcpy(&out[24], &s.crc, 4);
  // With an empty payload dataOffset may equal out.size(), as with offset 60 and a 60-byte buffer,
  // and indexing there would be out of range.
  if (!s.payload.empty()) std::memcpy(&out[s.dataOffset], s.payload.data(), s.payload.size());
  return out;
}

// Counts CalculateCrc32 calls made through the platform's boot services table.
int crcCalls = 0;
decltype(EFI_BOOT_SERVICES::CalculateCrc32) realCrc = nullptr;
// Counts before forwarding, so a call that the real service then fails is counted too.
EFI_STATUS EFIAPI CountingCrc(const VOID* data, UINTN size, UINT32* crc) {
  ++crcCalls;
  return realCrc(data, size, crc);
}

// Puts CountingCrc into the boot services table for the length of each test. The extractor is not
// started here, so that a test can arrange faults before its entry point runs.
class Crc32SectionExtractorTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    crcCalls = 0;
    // The original must be saved before the slot is overwritten; otherwise CountingCrc would call
    // itself without end.
    realCrc = bs()->CalculateCrc32;
    bs()->CalculateCrc32 = CountingCrc;
  }
  void TearDown() override {
    bs()->CalculateCrc32 = realCrc;
    PlatformTest::TearDown();
  }

  // Runs the driver and returns the protocol it published. It uses EXPECT because gtest's fatal
  // assertions work only in functions returning void, so after a recorded failure the result can
  // be null.
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* Start() {
    EXPECT_EQ(images().Run("Crc32SectionExtractor").status, EFI_SUCCESS);
    auto* p = Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID);
    EXPECT_NE(p, nullptr);
    return p;
  }

  void InstallSecurityPolicy() {
    // Static because the installed pointer must outlive this function. One arbitrary byte is
    // enough: the cases that use it depend on the protocol being present, not on what it contains.
    static UINT8 anyInterface;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(bs()->InstallProtocolInterface(&h, &SECURITY_POLICY_OVERRIDE_GUID, EFI_NATIVE_INTERFACE, &anyInterface),
              EFI_SUCCESS);
  }
};

TEST_F(Crc32SectionExtractorTest, InstallsItsInterfaceOnANewHandle) {
  fwp::ImageRecord& image = images().Run("Crc32SectionExtractor");
  ASSERT_EQ(image.status, EFI_SUCCESS);
  ASSERT_EQ(image.installs.size(), 1u);
  EXPECT_NE(image.installs[0].handle, image.handle);
  EXPECT_TRUE(fwp::SameGuid(image.installs[0].guid, EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID));
  EXPECT_EQ(image.poolAtExit, 1u) << "the 4-byte interface record stays allocated";
}

TEST_F(Crc32SectionExtractorTest, EntryFailures) {
  {
    platform().Faults().FailPoolAllocation(1);
    fwp::ImageRecord& image = images().Run("Crc32SectionExtractor");
    EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(image.installs.empty());
  }
  {
    // A refused installation is reported as a load error, and the record is given back.
    platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
    fwp::ImageRecord& image = images().Run("Crc32SectionExtractor");
    // The injected status differs from the expected one, so an entry point that merely passed the
    // service's error through would fail here.
    EXPECT_EQ(image.status, EFI_LOAD_ERROR);
    EXPECT_EQ(image.poolAtExit, 0u);
  }
  // Neither failed start may leave the protocol behind for others to find.
  EXPECT_EQ(Locate<VOID>(EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID), nullptr);
}

// One row of the status table. The call count matters as much as the status: with the policy
// present it must be 0, which shows that the check was skipped and not just overruled.
struct AuthCase {
  const char* name;
  std::vector<uint8_t> payload;
  bool corruptOneByte;  // change a payload byte after the CRC was taken
  bool storedCrcNonZero;  // for empty payloads: store a CRC that cannot match
  bool securityPolicy;
  UINT32 expectedStatus;
  int expectedCrcCalls;
};

TEST_F(Crc32SectionExtractorTest, AuthenticationStatusCases) {
  const std::vector<uint8_t> body = {0x10, 0x20, 0x30, 0x40, 0x55, 0x66, 0x77, 0x88, 0x99};
  const std::vector<AuthCase> cases = {
      {"checked and correct", body, false, false, false, kSigned, 1},
      {"checked and wrong", body, true, false, false, kSigned | kFailed, 1},
      {"policy present, wrong CRC", body, true, false, true, kSigned | kOverride, 0},
      {"policy present, correct CRC", body, false, false, true, kSigned | kOverride, 0},
      {"empty payload, CRC 0", {}, false, false, false, kSigned, 1},
      {"empty payload, CRC not 0", {}, false, true, false, kSigned | kFailed, 1},
  };
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  ASSERT_NE(extractor, nullptr);
  bool policyInstalled = false;
  // The cases without the policy run first: once installed it cannot be taken away here.
  for (bool withPolicy : {false, true}) {
    for (const AuthCase& c : cases) {
      if (c.securityPolicy != withPolicy) continue;
      SCOPED_TRACE(c.name);
      if (withPolicy && !policyInstalled) {
        InstallSecurityPolicy();
        policyInstalled = true;
      }
      // The stored CRC is fixed here, before any corruption. An empty payload gets 0, which is the
      // CRC-32 of zero bytes.
      SectionLayout layout{.payload = c.payload, .crc = c.payload.empty() ? 0u : Crc(c.payload)};
      if (c.storedCrcNonZero) layout.crc = 0x12345678;
      std::vector<uint8_t> section = Section(layout);
      std::vector<uint8_t> expected = c.payload;
      if (c.corruptOneByte) {
        // Byte 32 of the section is payload[4], so 0x55 becomes 0xAA while the stored CRC still
        // belongs to the old bytes. The expected copy changes too, because the extractor must
        // return the payload as it found it.
        section[28 + 4] ^= 0xFF;
        expected[4] ^= 0xFF;
      }
      crcCalls = 0;
      VOID* out = nullptr;
      UINTN size = kUntouched;
      UINT32 auth = kUntouched;
      // Success even when the CRC is wrong: the verdict travels only in the authentication status,
      // so a caller that looks at the return value alone misses it.
      ASSERT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_SUCCESS);
      EXPECT_EQ(auth, c.expectedStatus);
      EXPECT_EQ(crcCalls, c.expectedCrcCalls);
      ASSERT_EQ(size, expected.size());
      if (!expected.empty()) {
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, section.data() + 28) << "the payload is a copy";
        EXPECT_TRUE(SameBytes(expected, out, size));
      }
      // For an empty payload the test accepts either a null pointer or a buffer, and frees
      // whatever it was given.
      if (out != nullptr) {
        EXPECT_EQ(bs()->FreePool(out), EFI_SUCCESS) << "the caller frees a pool buffer";
      }
    }
  }
}

TEST_F(Crc32SectionExtractorTest, SectionTypeByteIsNotPartOfTheSize) {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  std::vector<uint8_t> payload(36);
  // The values run from 0 to 245 without repeating, so a copy that is shifted or starts at the
  // wrong offset cannot compare equal.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  // Size 0x40 is 64, the 28-byte header plus 36 bytes of payload. Read as one 32-bit word together
  // with the type byte it would be 0x02000040, so the extractor has to mask the type out.
  std::vector<uint8_t> section = Section({.payload = payload, .crc = Crc(payload), .size = 0x40, .type = 0x02});
  ASSERT_EQ(section[3], 0x02);
  VOID* out = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  ASSERT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(auth, kSigned);
  EXPECT_TRUE(SameBytes(payload, out, size));
  bs()->FreePool(out);
}

TEST_F(Crc32SectionExtractorTest, ParameterErrors) {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  std::vector<uint8_t> payload = {1, 2, 3, 4};
  std::vector<uint8_t> good = Section({.payload = payload, .crc = Crc(payload)});
  // Taken after the start, so that the driver's own installation is not counted as a change made
  // by the refused calls.
  auto before = Snapshot();

  UINTN size = kUntouched;
  UINT32 auth = kUntouched;
  EXPECT_EQ(extractor->ExtractSection(extractor, good.data(), nullptr, &size, &auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(auth, kUntouched);

  // Another GUID-defined section kind: the output pointer is cleared, nothing else written.
  EFI_GUID other = EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID;
  // A single flipped bit in the last GUID byte, so a comparison that stops early would wrongly
  // accept the section.
  other.Data4[7] ^= 1;
  std::vector<uint8_t> foreign = Section({.payload = payload, .crc = Crc(payload), .guid = other});
  // A non-null value that is never dereferenced; it makes the clearing of the output visible.
  VOID* out = reinterpret_cast<VOID*>(0x1234);
  EXPECT_EQ(extractor->ExtractSection(extractor, foreign.data(), &out, &size, &auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(auth, kUntouched);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Crc32SectionExtractorTest, PoolExhaustionWritesTheSizeOnly) {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  std::vector<uint8_t> payload = {9, 8, 7, 6, 5};
  std::vector<uint8_t> section = Section({.payload = payload, .crc = Crc(payload)});
  // Armed after Start, so the failure hits the payload buffer and not the driver's interface
  // record.
  platform().Faults().FailPoolAllocation(1);
  VOID* out = reinterpret_cast<VOID*>(0x1234);
  UINTN size = kUntouched;
  UINT32 auth = kUntouched;
  EXPECT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(out, nullptr);
  // The size is already reported when the allocation fails, so a nonzero size does not mean there
  // is a buffer.
  EXPECT_EQ(size, payload.size());
  EXPECT_EQ(auth, kUntouched);
}

// The payload comes back in boot-services pool, the type the caller frees it as.
TEST_F(Crc32SectionExtractorTest, PayloadIsABootServicesPoolBlock) {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  ASSERT_NE(extractor, nullptr);
  std::vector<uint8_t> payload = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
  std::vector<uint8_t> section = Section({.payload = payload, .crc = Crc(payload)});
  VOID* out = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  ASSERT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_SUCCESS);
  ASSERT_NE(out, nullptr);
  std::optional<fwp::Allocation> block;
  for (const fwp::Allocation& a : platform().Memory().Outstanding()) {
    // Only an exact match with the start of a block counts, since that is the address FreePool
    // needs.
    if (a.address == reinterpret_cast<uintptr_t>(out)) block = a;
  }
  ASSERT_TRUE(block.has_value()) << "the payload buffer is a live allocation";
  EXPECT_FALSE(block->pages);
  EXPECT_EQ(block->type, EfiBootServicesData);
  // Exactly the 7 payload bytes: the section header is not part of the returned block.
  EXPECT_EQ(block->size, payload.size());
  EXPECT_EQ(bs()->FreePool(out), EFI_SUCCESS);
}

// When the core cannot compute the CRC-32 of a non-empty payload, the payload is not vouched
// for: the check counts as failed even if the stored value happens to be 0, the value a CRC
// left uncomputed would read as. Zero bytes need no computation: their CRC-32 is 0.
TEST_F(Crc32SectionExtractorTest, UncomputableCrcCountsAsAFailedCheck) {
  struct UncomputedCase {
    const char* name;
    std::vector<uint8_t> payload;
    bool storeTrueCrc;  // otherwise the stored CRC is 0
    UINT32 expectedStatus;
  };
  const std::vector<uint8_t> body = {0x31, 0x41, 0x59, 0x26, 0x53};
  const std::vector<UncomputedCase> cases = {
      {"stored CRC 0", body, false, kSigned | kFailed},
      {"stored CRC correct", body, true, kSigned | kFailed},
      {"empty payload, stored CRC 0", {}, false, kSigned},
  };
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  ASSERT_NE(extractor, nullptr);
  for (const UncomputedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> section = Section({.payload = c.payload, .crc = c.storeTrueCrc ? Crc(c.payload) : 0u});
    // Armed anew for each case, because the end of the loop clears the faults.
    platform().Faults().FailService("CalculateCrc32", EFI_DEVICE_ERROR);
    crcCalls = 0;
    VOID* out = nullptr;
    UINTN size = kUntouched;
    UINT32 auth = kUntouched;
    ASSERT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_SUCCESS);
    // The service is asked even for the empty payload; its error then does not count against the
    // section, as the expected kSigned shows.
    EXPECT_EQ(crcCalls, 1);
    EXPECT_EQ(auth, c.expectedStatus);
    ASSERT_EQ(size, c.payload.size());
    if (!c.payload.empty()) {
      EXPECT_TRUE(SameBytes(c.payload, out, size)) << "the payload is returned all the same";
    }
    if (out != nullptr) bs()->FreePool(out);
    platform().Faults().Clear();
  }
}

// A section whose own lengths contradict each other is refused before anything is allocated or
// read past its end: the payload size would wrap, or the header would not fit in the section.
TEST_F(Crc32SectionExtractorTest, SectionsWithInconsistentLengthsAreRefused) {
  struct Malformed {
    const char* name;
    UINT32 size;
    UINT16 dataOffset;
  };
  // In the first two rows Size minus DataOffset would wrap: 40 - 41 is 0xFFFFFFFF in 32 bits. In
  // the last two the difference is 0, so comparing the two fields is not enough and only a check
  // against the 28-byte header refuses them.
  const std::vector<Malformed> cases = {
      {"DataOffset one past Size", 40, 41},
      {"DataOffset far past Size", 28, 0xFFFF},
      {"Size smaller than the header", 20, 20},
      {"Size 0", 0x000000, 0},
  };
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    // A valid 44-byte section is built first and only its length fields are patched. Passing the
    // bad values to Section() would not do: its size 0 means "compute", and offset 0xFFFF would
    // enlarge the buffer to match.
    std::vector<uint8_t> section = Section({.payload = std::vector<uint8_t>(16, 0xAB), .dataOffset = 28});
    section[0] = m.size & 0xFF;
    section[1] = (m.size >> 8) & 0xFF;
    section[2] = (m.size >> 16) & 0xFF;
    std::memcpy(&section[20], &m.dataOffset, 2);
    auto before = Snapshot();
    // Counts allocations as they are made, so a buffer that is allocated and freed again before
    // the refusal is noticed as well.
    uint64_t allocationsBefore = platform().Faults().PoolAllocationsSeen();
    crcCalls = 0;
    VOID* out = reinterpret_cast<VOID*>(0x1234);
    UINTN size = kUntouched;
    UINT32 auth = kUntouched;
    EXPECT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, kUntouched);
    EXPECT_EQ(auth, kUntouched);
    EXPECT_EQ(crcCalls, 0);
    EXPECT_EQ(platform().Faults().PoolAllocationsSeen(), allocationsBefore);
    EXPECT_EQ(Snapshot(), before);
  }
}

// Size equal to DataOffset at the largest offset the header allows is still a valid, empty section.
TEST_F(Crc32SectionExtractorTest, PayloadMayEndExactlyAtTheSectionEnd) {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = Start();
  // 60 - 60 leaves 0 payload bytes, the accepted neighbour of the refused pair 40 and 41. The
  // stored CRC 0 is correct for zero bytes, hence kSigned without kFailed.
  std::vector<uint8_t> section = Section({.payload = {}, .crc = 0, .size = 60, .dataOffset = 60});
  VOID* out = nullptr;
  UINTN size = kUntouched;
  UINT32 auth = 0;
  EXPECT_EQ(extractor->ExtractSection(extractor, section.data(), &out, &size, &auth), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(auth, kSigned);
  if (out != nullptr) bs()->FreePool(out);
}

}  // namespace
