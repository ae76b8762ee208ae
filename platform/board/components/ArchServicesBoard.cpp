/*
 * Builds CRC32 sections around a fixed payload, has the extraction protocol open them and passes
 * the authentication status of each successful extraction to the security protocol. Install stores
 * the override flag that LateBoot later copies into its results. LateBoot collects everything in a
 * local run and assigns it to run_ at the end, so Run() has no value until the sequence is
 * complete. Either protocol may be absent; the fields that depend on it then keep their header
 * defaults.
 */
#include "platform/board/components/ArchServicesBoard.h"

#include <zlib.h>

#include <cstring>

#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "protocols/GuidedSectionExtraction.h"
#include "protocols/SecurityArch.h"
#include "protocols/SecurityPolicyOverride.h"

namespace fwp {
namespace {

// The payload of the sample section: a small driver file's worth of recognisable bytes.
std::vector<uint8_t> SamplePayload() {
  std::vector<uint8_t> p(96);
  // The cast wraps modulo 256: byte 0 is 0x4D, byte 1 is 0x58, and byte 17 is 77 + 187 = 264,
  // stored as 0x08. Because 11 is odd, all 96 bytes differ, so a shifted or repeated copy can't
  // compare equal.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(0x4D + i * 11);
  return p;
}

// The file the section came from: a firmware-volume file node naming it by GUID.
std::vector<uint8_t> SampleFilePath() {
  constexpr EFI_GUID file = {0x6D33944A, 0xEC75, 0x4855, {0xA5, 0x4D, 0x80, 0x9C, 0x75, 0x24, 0x1F, 0x6C}};
  std::vector<uint8_t> body(sizeof file);
  std::memcpy(body.data(), &file, sizeof file);
  constexpr uint8_t kMediaFirmwareFile = 0x06;
  return DevicePathBuilder().Node(MEDIA_DEVICE_PATH, kMediaFirmwareFile, body).Build();
}

// Gives the override protocol a non-null interface address that stays valid after Install returns.
// Its value is not used here.
UINT8 policyOverrideInterface;

}  // namespace

std::vector<uint8_t> ArchServicesBoard::MakeCrc32Section(const std::vector<uint8_t>& payload) {
  CRC32_SECTION_HEADER header{};
  UINT32 size = static_cast<UINT32>(sizeof header + payload.size());
  // The section size is a 24-bit little-endian field covering header and payload, so 0x012345 is
  // stored as 45 23 01. The total must stay below 16 MiB or the upper bits are lost.
  header.GuidedSectionHeader.CommonHeader = {{static_cast<UINT8>(size), static_cast<UINT8>(size >> 8),
                                              static_cast<UINT8>(size >> 16)},
                                             EFI_SECTION_GUID_DEFINED};
  header.GuidedSectionHeader.SectionDefinitionGuid = EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID;
  header.GuidedSectionHeader.DataOffset = sizeof header;
  header.CRC32 = static_cast<UINT32>(crc32(0, payload.data(), static_cast<uInt>(payload.size())));
  std::vector<uint8_t> out(size);
  std::memcpy(out.data(), &header, sizeof header);
  // An empty vector's data() may be null, which memcpy must not be given even for a length of
  // zero.
  if (!payload.empty()) std::memcpy(out.data() + sizeof header, payload.data(), payload.size());
  return out;
}

void ArchServicesBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID, "EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL");
  RegisterGuidName(EFI_SECURITY_ARCH_PROTOCOL_GUID, "EFI_SECURITY_ARCH_PROTOCOL");
  RegisterGuidName(SECURITY_POLICY_OVERRIDE_GUID, "SECURITY_POLICY_OVERRIDE");
  policyOverride_ = settings.Flag("sec.PolicyOverride", false);
  if (policyOverride_) {
    EFI_HANDLE handle = nullptr;
    platform.Protocols().Install(&handle, &SECURITY_POLICY_OVERRIDE_GUID, &policyOverrideInterface);
  }
}

void ArchServicesBoard::LateBoot(Platform& platform) {
  ArchServicesRun run;
  run.policyOverride = policyOverride_;
  auto* extractor = platform.Protocols().Locate<EFI_GUIDED_SECTION_EXTRACTION_PROTOCOL>(
      EFI_CRC32_GUIDED_SECTION_EXTRACTION_PROTOCOL_GUID);
  auto* security = platform.Protocols().Locate<EFI_SECURITY_ARCH_PROTOCOL>(EFI_SECURITY_ARCH_PROTOCOL_GUID);
  run.extractorFound = extractor != nullptr;
  run.securityFound = security != nullptr;
  std::vector<uint8_t> filePath = SampleFilePath();
  // This points into filePath, which must stay alive and unresized until the last security call
  // below.
  auto* file = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(filePath.data());

  if (extractor != nullptr) {
    const std::vector<uint8_t> payload = SamplePayload();
    for (const char* name : {"intact", "damaged"}) {
      std::vector<uint8_t> section = MakeCrc32Section(payload);
      std::vector<uint8_t> expected = payload;
      // The bit is flipped after the CRC was computed, so the stored check value no longer fits:
      // byte 17 goes from 0x08 to 0x28. The same flip in expected makes payloadMatches compare
      // with what the section holds, not with the undamaged payload.
      if (std::strcmp(name, "damaged") == 0) {
        section[sizeof(CRC32_SECTION_HEADER) + 17] ^= 0x20;
        expected[17] ^= 0x20;
      }
      SectionExtractionRun s;
      s.name = name;
      VOID* out = nullptr;
      UINTN size = 0;
      UINT32 auth = 0;
      s.status = extractor->ExtractSection(extractor, section.data(), &out, &size, &auth);
      if (!EFI_ERROR(s.status)) {
        s.authenticationStatus = auth;
        s.payloadBytes = size;
        s.payloadMatches = out != nullptr && size == expected.size() && std::memcmp(out, expected.data(), size) == 0;
        if (security != nullptr) s.fileAuthentication = security->FileAuthenticationState(security, auth, file);
      }
      // Done outside the success branch so that a buffer handed back with an error status is
      // released too. It must follow the memcmp, which still reads it.
      if (out != nullptr) platform.BootServices()->FreePool(out);
      run.sections.push_back(s);
    }
  }
  if (security != nullptr) run.nullFileAnswer = security->FileAuthenticationState(security, 0, nullptr);
  run_ = run;
}

FW_BOARD_COMPONENT(ArchServicesBoard)

}  // namespace fwp
