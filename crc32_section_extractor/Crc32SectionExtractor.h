// The CRC32 GUIDed section extractor: one interface record in pool, one operation.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/GuidedSectionExtraction.h"

EFI_STATUS EFIAPI Crc32ExtractSection(EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL* This, VOID* InputSection,
                                      VOID** OutputBuffer, UINTN* OutputSize, UINT32* AuthenticationStatus);
