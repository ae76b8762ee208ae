// Crc32SectionExtractor's ExtractSection over outside sections. A section's 24-bit Size is its
// only length, so the buffer handed in is as long as that Size says (zero-filled past the
// input, sizes past 16 KiB folded below it) or as the input when the input is longer. The image starts afresh for every input.
//
// Input: one flags byte (bit 0: the security policy override is installed), then the section.
#include <cstring>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "protocols/GuidedSectionExtraction.h"
#include "protocols/SecurityPolicyOverride.h"

namespace {
UINT8 gOverride;  // the override protocol's interface: only its presence counts
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage image("Crc32SectionExtractor");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  fwfuzz::Bytes in(data, size);
  const uint8_t flags = in.u8();
  std::vector<uint8_t> section = in.rest();
  if (section.size() < 4) section.resize(4, 0);  // a section always holds its common header
  size_t declared = section[0] | (section[1] << 8) | (section[2] << 16);
  // Sizes past 16 KiB only cost time (the payload is copied and summed): they are folded below it.
  if (declared > section.size() && declared > 0x3FFF) {
    declared &= 0x3FFF;
    section[1] &= 0x3F;
    section[2] = 0;
  }
  if (declared > section.size()) section.resize(declared, 0);

  EFI_HANDLE overrideHandle = nullptr;
  if ((flags & 1) != 0) {
    host.bs()->InstallProtocolInterface(&overrideHandle, &SECURITY_POLICY_OVERRIDE_GUID, EFI_NATIVE_INTERFACE,
                                        &gOverride);
  }
  if (EFI_ERROR(image.Begin())) fwfuzz::Finding("Crc32SectionExtractor did not start");
  auto* extractor = host.Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID);
  VOID* out = nullptr;
  UINTN outSize = 0;
  UINT32 auth = 0;
  EFI_STATUS status;
  {
    auto running = image.AsRunning();
    status = extractor->ExtractSection(extractor, section.data(), &out, &outSize, &auth);
  }
  if (!EFI_ERROR(status)) {
    if (out == nullptr || outSize > section.size()) fwfuzz::Finding("a payload larger than its section");
    if (outSize > declared || std::memcmp(out, section.data() + declared - outSize, outSize) != 0) {
      fwfuzz::Finding("the payload is not the section's tail");
    }
    host.bs()->FreePool(out);
  } else if (out != nullptr) {
    fwfuzz::Finding("an error with an output buffer");
  }
  image.End();
  if (overrideHandle != nullptr) {
    host.bs()->UninstallProtocolInterface(overrideHandle, &SECURITY_POLICY_OVERRIDE_GUID, &gOverride);
  }
  return 0;
}
