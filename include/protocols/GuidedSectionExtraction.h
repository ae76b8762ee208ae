// GUIDed section extraction: the firmware-file section layout of a GUID-defined section, the
// CRC32 kind of it, and the authentication status bits an extraction reports.
#pragma once

#include "efi/Tables.h"

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL;

// Names both the CRC32 section kind and the protocol instance that extracts it.
inline constexpr EFI_GUID EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID = {
    0xFC1BCDB0, 0x7D31, 0x49AA, {0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83}};

// OutputBuffer receives a pool buffer the caller frees; AuthenticationStatus the bits below.
typedef EFI_STATUS(EFIAPI* EFI_EXTRACT_GUIDED_SECTION)(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* This,
                                                       VOID* InputSection, VOID** OutputBuffer, UINTN* OutputSize,
                                                       UINT32* AuthenticationStatus);

struct EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL {
  EFI_EXTRACT_GUIDED_SECTION ExtractSection;
};
static_assert(sizeof(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL) == 4);

// ---- section layout (packed, little-endian) ----
inline constexpr UINT8 EFI_SECTION_GUID_DEFINED = 0x02;

#pragma pack(push, 1)
struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // 24-bit total length, this header included
  UINT8 Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;  // payload offset from the section start
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION, SectionDefinitionGuid) == 4);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION, DataOffset) == 20);
static_assert(offsetof(EFI_GUID_DEFINED_SECTION, Attributes) == 22);

struct CRC32_SECTION_HEADER {
  EFI_GUID_DEFINED_SECTION GuidedSectionHeader;
  UINT32 CRC32;  // CRC-32 of the payload
};
static_assert(sizeof(CRC32_SECTION_HEADER) == 28);
static_assert(offsetof(CRC32_SECTION_HEADER, CRC32) == 24);
#pragma pack(pop)

constexpr UINT32 SectionSize(const EFI_COMMON_SECTION_HEADER& header) {
  return static_cast<UINT32>(header.Size[0]) | (static_cast<UINT32>(header.Size[1]) << 8) |
         (static_cast<UINT32>(header.Size[2]) << 16);
}

// ---- authentication status: bits 0-15 this section, bits 16-31 the same facts for the chain ----
inline constexpr UINT32 EFI_AUTH_STATUS_PLATFORM_OVERRIDE = 0x01;
inline constexpr UINT32 EFI_AUTH_STATUS_IMAGE_SIGNED = 0x02;
inline constexpr UINT32 EFI_AUTH_STATUS_NOT_TESTED = 0x04;
inline constexpr UINT32 EFI_AUTH_STATUS_TEST_FAILED = 0x08;

// A fact set for this section and for the whole chain at once.
constexpr UINT32 AuthStatusBoth(UINT32 bits) { return bits | (bits << 16); }
static_assert(AuthStatusBoth(EFI_AUTH_STATUS_IMAGE_SIGNED) == 0x00020002);
static_assert(AuthStatusBoth(EFI_AUTH_STATUS_TEST_FAILED) == 0x00080008);
