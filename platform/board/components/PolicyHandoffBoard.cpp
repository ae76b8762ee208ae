/*
 * Builds the data this platform hands to its drivers (a memory configuration record, an SMBIOS
 * policy block and a legacy key table) and plays the legacy side of an EBDA mailbox. Install turns
 * the settings into bytes and keeps them in the component before it offers them through the HOB
 * list or a provider, so the accessors return them even when that hand-off is switched off.
 * LateBoot acts only on a mailbox value that Install stored, so Install has to run first. A value
 * out of range throws std::invalid_argument part way through Install.
 */
#include "platform/board/components/PolicyHandoffBoard.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformDefaultData.h"
#include "platform/providers/policy/PlatformHandoffTableSource.h"
#include "platform/providers/PlatformProviders.h"
#include "protocols/EbdaMailbox.h"
#include "protocols/MemoryConfigHob.h"
#include "protocols/SmbiosPolicy.h"

namespace fwp {
namespace {

// Copies the object's raw memory, so T must be trivially copyable. Both records passed here are
// packed, which means no padding bytes end up in the result.
template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return {p, p + sizeof value};
}

// Clearing the field first and copying at most size - 1 bytes leaves it null-terminated with a
// zero tail: 30 characters into a 24-byte field keep the first 23. The size must be at least 1, or
// size - 1 wraps.
void CopyString(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

uint8_t ParseByte(const std::string& text, const std::string& item) {
  size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    // std::stoul throws both when there are no digits and on overflow; a zero count sends both
    // cases to the error below.
    used = 0;
  }
  // The whole text has to be consumed: "3B" gives 0x3B, "3G" stops after one character and is
  // refused, and "100" exceeds a byte.
  if (used == 0 || used != text.size() || v > 0xFF) {
    throw std::invalid_argument("setting legacy.KeyTable: expected hexadecimal code:flags, got " + item);
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

// Defined here and not in the header, because the unique_ptr members need the complete provider
// types to destroy them and the header only forward-declares those.
PolicyHandoffBoard::PolicyHandoffBoard() = default;
PolicyHandoffBoard::~PolicyHandoffBoard() = default;

MemoryConfigRecord PolicyHandoffBoard::DefaultMemoryConfig(uint32_t totalMb) {
  MemoryConfigRecord r{};
  // Copies four bytes without the terminating null, since Signature has room for exactly four.
  std::memcpy(r.Signature, "MCFG", 4);
  r.Version = 1;
  r.Channels = 2;
  r.DimmsPerChannel = 1;
  r.TotalMegabytes = totalMb;
  r.FrequencyMhz = 667;
  r.CasLatency = 5;
  r.Trcd = 5;
  r.Trp = 5;
  r.Tras = 15;
  r.Flags = 0;
  return r;
}

// Fields not set here stay zero through the value initialization. The enabled types combine to
// 0x000B001F.
SmbiosPolicyBlock PolicyHandoffBoard::DefaultSmbiosPolicy(const std::string& manufacturer, const std::string& product) {
  SmbiosPolicyBlock b{};
  b.Revision = kSmbiosRevision;
  // BIOS, system, base board, chassis, processor, memory array and device, mapped address, boot.
  b.TypesEnabled = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 16) | (1u << 17) | (1u << 19);
  CopyString(b.Manufacturer, sizeof b.Manufacturer, manufacturer);
  CopyString(b.ProductName, sizeof b.ProductName, product);
  b.ChassisType = 0x03;  // desktop
  return b;
}

// Each pair becomes code, 0, flags, 0, so "3B:1,44:2" gives 3B 00 01 00 44 00 02 00. An empty item
// between two commas has no colon and throws, while a single trailing comma adds no item.
std::vector<uint8_t> PolicyHandoffBoard::ParseKeyTable(const std::string& text) {
  std::vector<uint8_t> out;
  if (text.empty() || text == "none") return out;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) {
      throw std::invalid_argument("setting legacy.KeyTable: expected code:flags, got " + item);
    }
    out.push_back(ParseByte(item.substr(0, colon), item));
    out.push_back(0);
    out.push_back(ParseByte(item.substr(colon + 1), item));
    out.push_back(0);
  }
  return out;
}

void PolicyHandoffBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(MEMORY_CONFIG_HOB_GUID, "MEMORY_CONFIG_HOB");
  RegisterGuidName(SMBIOS_POLICY_GUID, "SMBIOS_POLICY");
  RegisterGuidName(DEFAULT_DATA_PROVIDER_PROTOCOL_GUID, "DEFAULT_DATA_PROVIDER_PROTOCOL");
  RegisterGuidName(HANDOFF_TABLE_SOURCE_PROTOCOL_GUID, "HANDOFF_TABLE_SOURCE_PROTOCOL");
  RegisterGuidName(EBDA_MAILBOX_PROTOCOL_GUID, "EBDA_MAILBOX_PROTOCOL");

  // The memory configuration the earlier boot phase hands over (published with the HOB list).
  uint64_t totalMb = settings.Number("mem.TotalMb", 512);
  if (totalMb > 0xFFFFFFFFu) throw std::invalid_argument("setting mem.TotalMb must fit in 32 bits");
  memoryConfig_ = BytesOf(DefaultMemoryConfig(static_cast<uint32_t>(totalMb)));
  if (settings.Flag("mem.ConfigHob", true) && platform.Options().hobList) {
    PlatformProviders::Of(platform).Hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, memoryConfig_);
  }

  smbiosDefaults_ = BytesOf(DefaultSmbiosPolicy(settings.String("smbios.Manufacturer", "fw hosted platform"),
                                                settings.String("smbios.Product", "PCIe south bridge PC")));
  if (settings.Flag("smbios.Provider", true)) {
    provider_ = std::make_unique<PlatformDefaultData>();
    provider_->SetBlock(DEFAULT_DATA_SMBIOS_POLICY, smbiosDefaults_);
    provider_->Install(platform);
  }

  uint64_t segment = settings.Number("legacy.EbdaSegment", BiosDataArea::kDefaultEbdaSegment);
  // The range check comes before the cast, which would otherwise turn 0x1FFC0 into the
  // acceptable-looking 0xFFC0.
  if (segment > 0xFFFF || !BiosDataArea::Install(platform.Hardware(), static_cast<uint16_t>(segment))) {
    throw std::invalid_argument("setting legacy.EbdaSegment: the EBDA must lie below 640 KB");
  }
  sourceTable_ = ParseKeyTable(settings.String("legacy.KeyTable", "3B:1,44:2,86:4,01:3"));
  if (settings.Flag("legacy.Source", true)) {
    source_ = std::make_unique<PlatformHandoffTableSource>();
    source_->SetTable(sourceTable_);
    source_->Install(platform);
  }
  // Has tells an explicit 0 from no setting at all: legacy.Mailbox=0 still makes LateBoot run the
  // exchange.
  if (settings.Has("legacy.Mailbox")) {
    uint64_t v = settings.Number("legacy.Mailbox", 0);
    if (v > 0xFFFFFFFFu) throw std::invalid_argument("setting legacy.Mailbox must fit in 32 bits");
    mailboxValue_ = static_cast<uint32_t>(v);
  }
}

void PolicyHandoffBoard::LateBoot(Platform& platform) {
  if (!mailboxValue_) return;
  VOID* found = nullptr;
  if (EFI_ERROR(platform.Protocols().LocateProtocol(&EBDA_MAILBOX_PROTOCOL_GUID, nullptr, &found))) return;
  auto* mailbox = static_cast<EBDA_MAILBOX_PROTOCOL*>(found);
  uint32_t ebda = BiosDataArea::EbdaBase(platform.Hardware());
  // Both results start at 0, so a take that writes nothing shows as 0. The configured value is
  // recorded in left even when there is no EBDA to store it in.
  MailboxRun run{ebda != 0, *mailboxValue_, 0, 0};
  // What the legacy code does: leave its value next to the far pointer.
  if (run.ebdaPresent) std::memcpy(platform.Hardware().LowMemory() + ebda + EBDA_HANDOFF_MAILBOX, &run.left, 4);
  // Taking twice in a row shows whether the first take used the value up.
  mailbox->TakeMailboxValue(mailbox, &run.first);
  mailbox->TakeMailboxValue(mailbox, &run.second);
  mailbox_ = run;
}

FW_BOARD_COMPONENT(PolicyHandoffBoard)

}  // namespace fwp
