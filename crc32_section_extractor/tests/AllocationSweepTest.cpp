// Every pool allocation of the CRC32 section extractor failed in turn: the entry point and
// ExtractSection. An extraction that fails hands out no buffer.
#include <cstring>
#include <vector>

#include "platform/testing/AllocationSweep.h"
#include "protocols/GuidedSectionExtraction.h"

namespace fwp::testing {
namespace {

struct ExtractWorld : SweepWorld {
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  VOID* output = reinterpret_cast<VOID*>(1);
  UINTN size = 0;
  UINT32 authentication = 0;
};

// A CRC32 section of 28 header bytes and an 8-byte payload (its CRC is not checked here).
std::vector<uint8_t> Section() {
  std::vector<uint8_t> s(36, 0);
  s[0] = 36;
  s[3] = EFI_SECTION_GUID_DEFINED;
  std::memcpy(&s[4], &EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID, 16);
  s[20] = 28;
  for (int i = 0; i < 8; ++i) s[28 + i] = static_cast<uint8_t>(0x30 + i);
  return s;
}

std::vector<SweepCase<ExtractWorld>> Cases() {
  std::vector<SweepCase<ExtractWorld>> cases;
  cases.push_back(EntryPointCase<ExtractWorld>("Crc32SectionExtractor"));
  cases.push_back({"ExtractSection",
                   [](ExtractWorld& w) {
                     w.Need("Crc32SectionExtractor");
                     w.extractor = w.Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(
                         EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID);
                     ASSERT_NE(w.extractor, nullptr);
                   },
                   [](ExtractWorld& w) {
                     std::vector<uint8_t> section = Section();
                     w.status = w.extractor->ExtractSection(w.extractor, section.data(), &w.output, &w.size,
                                                            &w.authentication);
                     return w.status;
                   },
                   [](ExtractWorld& w) {
                     // The buffer handed out (freed here); nothing after a failure, which must
                     // leave the output pointer null.
                     std::ostringstream out;
                     if (w.status == EFI_NOT_STARTED) return out.str();
                     if (EFI_ERROR(w.status)) {
                       if (w.output != nullptr) out << "a failed extraction left an output pointer";
                       return out.str();
                     }
                     out << HexText(w.output, w.size) << ' ' << w.authentication;
                     w.bs()->FreePool(w.output);
                     return out.str();
                   }});
  return cases;
}

class ExtractAllocationSweep : public ::testing::TestWithParam<SweepCase<ExtractWorld>> {};

TEST_P(ExtractAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Members, ExtractAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
