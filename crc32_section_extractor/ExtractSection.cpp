// ExtractSection: hands the caller a pool copy of a CRC32 section's payload and tells, through
// the authentication status, whether the payload's CRC-32 was checked and matched, checked and
// failed, or left to the platform's security policy driver.
//
// The section is outside data: its 24-bit Size is the only length it has, so the header must
// fit in it and the payload offset must not lie beyond it; such a section is refused before any
// output but the cleared buffer pointer is written.
#include "Crc32SectionExtractor.h"
#include "protocols/SecurityPolicyOverride.h"

EFI_STATUS EFIAPI Crc32ExtractSection(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* This, VOID* InputSection,
                                      VOID** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus) {
  if (OutputBuffer == nullptr) return EFI_INVALID_PARAMETER;
  *OutputBuffer = nullptr;

  const auto* section = static_cast<const CRC32_SECTION_HEADER*>(InputSection);
  const EFI_GUID_DEFINED_SECTION& guided = section->GuidedSectionHeader;
  UINT32 sectionSize = SectionSize(guided.CommonHeader);
  if (sectionSize < sizeof(CRC32_SECTION_HEADER)) return EFI_INVALID_PARAMETER;
  if (!GuidEqual(&guided.SectionDefinitionGuid, &EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID)) {
    return EFI_INVALID_PARAMETER;
  }
  if (guided.DataOffset > sectionSize) return EFI_INVALID_PARAMETER;

  UINTN payloadSize = sectionSize - guided.DataOffset;
  const UINT8* payload = static_cast<const UINT8*>(InputSection) + guided.DataOffset;
  *OutputSize = payloadSize;
  if (EFI_ERROR(TheBootServices->AllocatePool(EfiBootServicesData, payloadSize, OutputBuffer))) {
    *OutputBuffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }

  *AuthenticationStatus = AuthStatusBoth(EFI_AUTH_STATUS_IMAGE_SIGNED);
  VOID* policy = nullptr;
  if (!EFI_ERROR(TheBootServices->LocateProtocol(&SECURITY_POLICY_OVERRIDE_GUID, nullptr, &policy))) {
    *AuthenticationStatus |= AuthStatusBoth(EFI_AUTH_STATUS_PLATFORM_OVERRIDE);
  } else {
    // Cores refuse a CRC of no bytes; that CRC is 0. A CRC that could not be computed over real
    // bytes counts as a failed check.
    UINT32 crc = 0;
    EFI_STATUS crcStatus = TheBootServices->CalculateCrc32(payload, payloadSize, &crc);
    bool computed = !EFI_ERROR(crcStatus) || payloadSize == 0;
    if (!computed || crc != section->CRC32) *AuthenticationStatus |= AuthStatusBoth(EFI_AUTH_STATUS_TEST_FAILED);
  }

  TheBootServices->CopyMem(*OutputBuffer, payload, payloadSize);
  return EFI_SUCCESS;
}
