// Crc32SectionExtractor on the target: the payload copy and the authentication status for an
// intact, a damaged and an empty section, with the core's own CalculateCrc32 (which refuses zero
// bytes) and AllocatePool (which gives a null pointer for zero bytes); a section whose payload
// offset lies past its end; and the status with a security policy driver present.
#include "../Check.h"
#include "lib/DriverSupportLib.h"
#include "protocols/GuidedSectionExtraction.h"
#include "protocols/SecurityPolicyOverride.h"

namespace {

constexpr UINTN kHeader = 28;
constexpr UINTN kPayload = 40;

// A CRC32 section: size 0x44, type GUID-defined, the CRC32 GUID, DataOffset 28, Attributes 0,
// CRC-32 0x074B4918 of the payload bytes 0x30..0x57.
struct SampleSection {
  UINT8 bytes[kHeader + kPayload];
};

SampleSection MakeSample() {
  SampleSection s = {{0x44, 0x00, 0x00, 0x02,
                      0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49, 0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83,
                      0x1C, 0x00, 0x00, 0x00,
                      0x18, 0x49, 0x4B, 0x07}};
  for (UINTN i = 0; i < kPayload; ++i) s.bytes[kHeader + i] = static_cast<UINT8>(0x30 + i);
  return s;
}

void RunCrc32SectionExtractorCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("Crc32SectionExtractor"), EFI_SUCCESS, "start")) return;
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* extractor = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID, nullptr,
                                         reinterpret_cast<VOID**>(&extractor));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  SampleSection section = MakeSample();
  VOID* out = nullptr;
  UINTN size = 0;
  UINT32 auth = 0;
  status = extractor->ExtractSection(extractor, section.bytes, &out, &size, &auth);
  if (context.ExpectStatus(status, EFI_SUCCESS, "intact-status")) {
    context.Expect(auth == 0x00020002, "intact-auth", "authentication status %x", auth);
    context.Expect(size == kPayload && out != nullptr && MemoryCompare(out, section.bytes + kHeader, kPayload) == 0,
                   "intact-payload", "payload of %u bytes differs", static_cast<UINT32>(size));
    if (out != nullptr) bs->FreePool(out);
  }

  section.bytes[kHeader + 5] ^= 0x01;
  out = nullptr;
  status = extractor->ExtractSection(extractor, section.bytes, &out, &size, &auth);
  if (context.ExpectStatus(status, EFI_SUCCESS, "damaged-status")) {
    context.Expect(auth == 0x000A000A, "damaged-auth", "authentication status %x", auth);
    context.Expect(size == kPayload && out != nullptr && MemoryCompare(out, section.bytes + kHeader, kPayload) == 0,
                   "damaged-payload", "the damaged bytes were not returned as they are");
    if (out != nullptr) bs->FreePool(out);
  }

  // No payload: Size 28 = DataOffset, stored CRC 0.
  SampleSection empty = MakeSample();
  empty.bytes[0] = 0x1C;
  for (UINTN i = 24; i < 28; ++i) empty.bytes[i] = 0;
  out = reinterpret_cast<VOID*>(1);
  size = 99;
  status = extractor->ExtractSection(extractor, empty.bytes, &out, &size, &auth);
  if (context.ExpectStatus(status, EFI_SUCCESS, "empty-status")) {
    context.Expect(size == 0 && auth == 0x00020002, "empty-auth", "size %u, authentication status %x",
                   static_cast<UINT32>(size), auth);
    if (out != nullptr) bs->FreePool(out);
  }

  // DataOffset 0x50 past Size 0x44: refused, nothing handed out.
  SampleSection past = MakeSample();
  past.bytes[20] = 0x50;
  out = reinterpret_cast<VOID*>(1);
  size = 99;
  status = extractor->ExtractSection(extractor, past.bytes, &out, &size, &auth);
  context.Expect(status == EFI_INVALID_PARAMETER && out == nullptr && size == 99, "offset-past-end",
                 "status %r, output %p, size %u", status, out, static_cast<UINT32>(size));

  // With a security policy driver present the check value is waived.
  static UINT8 policy;
  EFI_HANDLE policyHandle = nullptr;
  status = bs->InstallProtocolInterface(&policyHandle, &SECURITY_POLICY_OVERRIDE_GUID, EFI_NATIVE_INTERFACE, &policy);
  if (context.ExpectStatus(status, EFI_SUCCESS, "policy-install")) {
    out = nullptr;
    status = extractor->ExtractSection(extractor, section.bytes, &out, &size, &auth);
    context.Expect(status == EFI_SUCCESS && auth == 0x00030003, "policy-auth", "status %r, authentication status %x",
                   status, auth);
    if (out != nullptr) bs->FreePool(out);
    bs->UninstallProtocolInterface(policyHandle, &SECURITY_POLICY_OVERRIDE_GUID, &policy);
  }
}

constinit const target::TargetCheck kCrc32SectionExtractorCheck = {
    .Driver = "Crc32SectionExtractor",
    .Order = target::kOrderProducer,
    .Run = RunCrc32SectionExtractorCheck,
};
FW_TARGET_CHECK(kCrc32SectionExtractorCheck);

}  // namespace
