// The platform side of the three policy hand-offs. Settings:
//   mem.ConfigHob        put the memory configuration GUID HOB in the HOB list (default true)
//   mem.TotalMb          the total memory the configuration records (default 512)
//   smbios.Provider      install the default-data provider (default true)
//   smbios.Manufacturer  the manufacturer string of the SMBIOS policy defaults (default "fw hosted platform")
//   smbios.Product       the product string (default "PCIe south bridge PC")
//   legacy.EbdaSegment   the EBDA segment in the BIOS data area at 0x040E; 0 for none (default 0x9FC0)
//   legacy.Source        install the hand-off table source (default true)
//   legacy.KeyTable      the source table as "code:flags,..." (default "3B:1,44:2,86:4,01:3")
//   legacy.Mailbox       a value the legacy code leaves in the EBDA mailbox late in boot, which the
//                        component then takes back through the mailbox protocol (default: none)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

class PlatformDefaultData;
class PlatformHandoffTableSource;

// The memory configuration record of the earlier boot phase, as this platform lays it out.
#pragma pack(push, 1)
struct MemoryConfigRecord {
  char Signature[4];  // "MCFG"
  uint16_t Version;
  uint8_t Channels;
  uint8_t DimmsPerChannel;
  uint32_t TotalMegabytes;
  uint16_t FrequencyMhz;
  uint8_t CasLatency;
  uint8_t Trcd;
  uint8_t Trp;
  uint8_t Tras;
  uint8_t Flags;
  uint8_t Reserved[13];
};
static_assert(sizeof(MemoryConfigRecord) == 32);

// The SMBIOS policy block of this platform's default-data provider (identifier 4).
struct SmbiosPolicyBlock {
  uint32_t Revision;
  uint32_t TypesEnabled;  // bit n: SMBIOS structures of type n are produced
  char Manufacturer[24];
  char ProductName[24];
  uint8_t ChassisType;
  uint8_t Reserved[7];
};
static_assert(sizeof(SmbiosPolicyBlock) == 64);
#pragma pack(pop)

struct MailboxRun {
  bool ebdaPresent;  // without an EBDA the legacy code has nowhere to leave a value
  uint32_t left;    // what the legacy code stored
  uint32_t first;   // the first TakeMailboxValue
  uint32_t second;  // the second
};

class PolicyHandoffBoard : public BoardComponent {
 public:
  static constexpr uint32_t kSmbiosRevision = 0x00010000;

  PolicyHandoffBoard();
  ~PolicyHandoffBoard() override;

  const char* Name() const override { return "policy-handoff"; }
  int Order() const override { return 62; }
  void Install(Platform& platform, const Settings& settings) override;
  void LateBoot(Platform& platform) override;

  static MemoryConfigRecord DefaultMemoryConfig(uint32_t totalMb);
  static SmbiosPolicyBlock DefaultSmbiosPolicy(const std::string& manufacturer, const std::string& product);
  // "code:flags,..." as source entries of 4 bytes.
  static std::vector<uint8_t> ParseKeyTable(const std::string& text);

  const PlatformDefaultData* Provider() const { return provider_.get(); }
  const std::vector<uint8_t>& MemoryConfigBytes() const { return memoryConfig_; }
  const std::vector<uint8_t>& SmbiosDefaults() const { return smbiosDefaults_; }
  const std::vector<uint8_t>& SourceTable() const { return sourceTable_; }
  const std::optional<MailboxRun>& Mailbox() const { return mailbox_; }

 private:
  std::unique_ptr<PlatformDefaultData> provider_;
  std::unique_ptr<PlatformHandoffTableSource> source_;
  std::vector<uint8_t> memoryConfig_;
  std::vector<uint8_t> smbiosDefaults_;
  std::vector<uint8_t> sourceTable_;
  std::optional<uint32_t> mailboxValue_;
  std::optional<MailboxRun> mailbox_;
};

}  // namespace fwp
