// The platform side of the security and section-extraction services. Settings:
//   sec.PolicyOverride   install the platform's security policy driver protocol, so that
//                        section check values are waived (default false)
// Late in boot the component plays the platform's section-extraction code: it extracts a CRC32
// section whose check value is right and one with a damaged payload byte, and asks the security
// protocol about each result, as the core would before using the file. The results are kept for
// the boot report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "efi/Efi.h"

namespace fwp {

struct SectionExtractionRun {
  std::string name;           // "intact", "damaged"
  EFI_STATUS status = EFI_NOT_STARTED;
  UINT32 authenticationStatus = 0;
  size_t payloadBytes = 0;
  bool payloadMatches = false;  // the bytes returned are those in the section
  EFI_STATUS fileAuthentication = EFI_NOT_STARTED;  // the security protocol's answer
};

struct ArchServicesRun {
  bool extractorFound = false;
  bool securityFound = false;
  bool policyOverride = false;
  std::vector<SectionExtractionRun> sections;
  EFI_STATUS nullFileAnswer = EFI_NOT_STARTED;  // the answer for a file without a device path
};

class ArchServicesBoard : public BoardComponent {
 public:
  const char* Name() const override { return "arch-services"; }
  int Order() const override { return 60; }
  void Install(Platform& platform, const Settings& settings) override;
  void LateBoot(Platform& platform) override;

  const std::optional<ArchServicesRun>& Run() const { return run_; }

  // A CRC32 GUID-defined section around `payload` (the CRC over the payload as given).
  static std::vector<uint8_t> MakeCrc32Section(const std::vector<uint8_t>& payload);

 private:
  bool policyOverride_ = false;
  std::optional<ArchServicesRun> run_;
};

}  // namespace fwp
