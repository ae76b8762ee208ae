// The three policy hand-offs after the boot: the "MemoryConfig" variable and the image that wrote
// it, the installed SMBIOS policy block and its variable, and the key table at 0x6000 with the
// EBDA fields that point legacy code at it.
#include <cstring>

#include "Report.h"
#include "efi/GlobalVariable.h"
#include "platform/board/components/PolicyHandoffBoard.h"
#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformDefaultData.h"
#include "protocols/EbdaMailbox.h"
#include "protocols/SmbiosPolicy.h"

namespace fwsim {
namespace {

// Checks what three images left behind for later code, and reports each hand-off as its own JSON
// object. MemoryConfig, Smbios and Legacy each combine the image's run record with live state:
// variables, installed protocols or low memory. The hand-off board adds what the results are
// compared with, but it may be null, and the keys that need it are then left out. Json joins the
// three objects, and Text prints them from the JSON alone, testing the optional keys first. The
// small Text function here reads a fixed-size character field up to its first NUL or its end.
std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// An image without a record yields only "ran": false. The other two keys exist only when it ran,
// which is why ImageLine tests "ran" before it touches them.
nlohmann::json ImageJson(ReportContext& c, const char* name) {
  fwp::ImageRecord* image = c.boot.Images().Find(name);
  if (image == nullptr) return {{"ran", false}};
  return {{"ran", true}, {"status", StatusName(image->status)}, {"unloaded", image->unloaded}};
}

nlohmann::json MemoryConfig(ReportContext& c, const fwp::PolicyHandoffBoard* board) {
  nlohmann::json out = {{"image", ImageJson(c, "MemoryConfigSaver")}};
  auto v = c.platform.Variables().Find(u"MemoryConfig", EFI_GLOBAL_VARIABLE);
  out["variable_present"] = v.has_value();
  if (v) {
    out["attributes"] = Hex(v->attributes, 1);
    out["size"] = v->data.size();
    out["bytes"] = HexBytes(v->data.data(), v->data.size());
    // Compares length and content with the bytes the board holds, so a truncated or extended
    // variable counts as different.
    if (board != nullptr) out["matches_hob"] = v->data == board->MemoryConfigBytes();
    // The size is tested first, so neither the signature check nor the copy below can read past
    // the variable's data. Longer data is accepted and only the leading record is decoded.
    if (v->data.size() >= sizeof(fwp::MemoryConfigRecord) && std::memcmp(v->data.data(), "MCFG", 4) == 0) {
      fwp::MemoryConfigRecord r;
      // Copied into a local record because the byte vector gives no promise of the alignment the
      // structure may need.
      std::memcpy(&r, v->data.data(), sizeof r);
      out["decoded"] = {{"channels", r.Channels},
                        {"dimms_per_channel", r.DimmsPerChannel},
                        {"total_mb", r.TotalMegabytes},
                        {"frequency_mhz", r.FrequencyMhz}};
    }
  }
  return out;
}

nlohmann::json Smbios(ReportContext& c, const fwp::PolicyHandoffBoard* board) {
  nlohmann::json out = {{"image", ImageJson(c, "SmbiosPolicyLoader")}};
  VOID* block = nullptr;
  out["installed"] = !EFI_ERROR(c.platform.Protocols().LocateProtocol(&SMBIOS_POLICY_GUID, nullptr, &block));
  const std::vector<uint8_t>* providerBlock = nullptr;
  // The board can be there without a provider, so each pointer is tested in turn; providerBlock
  // stays null if either is missing.
  if (board != nullptr && board->Provider() != nullptr) {
    providerBlock = board->Provider()->Block(DEFAULT_DATA_SMBIOS_POLICY);
  }
  out["provider_installed"] = providerBlock != nullptr;
  if (out["installed"].get<bool>()) {
    fwp::ImageRecord* image = c.boot.Images().Find("SmbiosPolicyLoader");
    bool onImage = false;
    if (image != nullptr) {
      // True only if one install record is still in force, sits on the image's own handle and
      // carries exactly the interface that LocateProtocol returned. An installation on another
      // handle, or of another block, does not count.
      for (auto& e : image->installs) onImage |= e.installed && e.handle == image->handle && e.interface == block;
    }
    out["on_image_handle"] = onImage;
    out["interface_is_provider_block"] = providerBlock != nullptr && block == providerBlock->data();
    // This compares addresses, not contents. The located pointer carries no size, so the block is
    // measured and decoded only when it is the provider's own vector, whose length is known.
    if (providerBlock != nullptr && block == providerBlock->data()) {
      out["block_bytes"] = providerBlock->size();
      // A full comparison with the default bytes; Text words the result as "the defaults" or "the
      // saved copy".
      out["block_is_default"] = *providerBlock == board->SmbiosDefaults();
      // The size must match exactly here, unlike the memory record above, where a longer buffer is
      // still decoded.
      if (providerBlock->size() == sizeof(fwp::SmbiosPolicyBlock)) {
        fwp::SmbiosPolicyBlock b;
        std::memcpy(&b, providerBlock->data(), sizeof b);
        // The two names are fixed-size fields that may be filled to the last byte without a NUL,
        // so they go through the bounded Text helper with the field's own size.
        out["decoded"] = {{"revision", Hex(b.Revision, 8)},
                          {"types_enabled", Hex(b.TypesEnabled, 8)},
                          {"manufacturer", Text(b.Manufacturer, sizeof b.Manufacturer)},
                          {"product", Text(b.ProductName, sizeof b.ProductName)},
                          {"chassis_type", b.ChassisType}};
      }
    }
  }
  // Looked up whether or not the protocol is installed, since the variable and the installed block
  // are separate results.
  auto v = c.platform.Variables().Find(u"SmbiosPolicy", SMBIOS_POLICY_GUID);
  out["variable_present"] = v.has_value();
  if (v) {
    out["variable_attributes"] = Hex(v->attributes, 1);
    out["variable_size"] = v->data.size();
  }
  return out;
}

nlohmann::json Legacy(ReportContext& c, const fwp::PolicyHandoffBoard* board) {
  fwp::Machine& m = c.platform.Hardware();
  nlohmann::json out = {{"image", ImageJson(c, "LegacyKeyTableHandoff")}};
  VOID* mailbox = nullptr;
  out["mailbox_installed"] = !EFI_ERROR(c.platform.Protocols().LocateProtocol(&EBDA_MAILBOX_PROTOCOL_GUID, nullptr, &mailbox));
  // The converted table: 3-byte entries up to the zero terminator, at most 99 bytes.
  const uint8_t* table = m.LowMemory() + LEGACY_KEY_TABLE_ADDRESS;
  size_t used = 0;
  bool terminated = false;
  nlohmann::json entries = nlohmann::json::array();
  // The whole next entry must fit before it is read. With 3-byte entries and a 99-byte limit, the
  // 33rd entry starts at 96 and is still read; after it, 99 + 3 exceeds the limit and the loop
  // ends with terminated still false.
  while (used + LEGACY_KEY_TABLE_ENTRY_SIZE <= LEGACY_KEY_TABLE_MAX_BYTES) {
    const uint8_t* e = table + used;
    // Advanced before the terminator test so that table_bytes includes the terminator: two keys
    // and the zero entry give 9 bytes but 2 entries.
    used += LEGACY_KEY_TABLE_ENTRY_SIZE;
    // All three bytes must be zero; an entry with only a zero code is still data.
    if (e[0] == 0 && e[1] == 0 && e[2] == 0) {
      terminated = true;
      break;
    }
    entries.push_back({{"code", Hex(e[0], 2)}, {"flags", Hex(e[1], 2)}});
  }
  out["table_address"] = Hex(LEGACY_KEY_TABLE_ADDRESS, 4);
  out["table_bytes"] = HexBytes(table, used);
  out["table_terminated"] = terminated;
  out["entries"] = entries;
  if (board != nullptr) out["source_bytes"] = board->SourceTable().size();

  uint16_t segment = fwp::BiosDataArea::EbdaSegment(m);
  out["ebda_segment"] = Hex(segment, 4);
  // A zero segment means there is no EBDA. Without this test the fields would be read from the
  // bottom of memory, where the interrupt vectors are.
  if (segment != 0) {
    // Real-mode address arithmetic: segment 0x9FC0 becomes address 0x9FC00.
    uint32_t base = uint32_t{segment} << 4;
    uint32_t value;
    std::memcpy(&value, m.LowMemory() + base + EBDA_HANDOFF_MAILBOX, 4);
    out["ebda"] = {{"marker", Hex(m.LowMemory()[base + EBDA_HANDOFF_MARKER], 2)},
                   {"table_offset", Hex(m.LowRead16(base + EBDA_HANDOFF_TABLE_OFFSET), 4)},
                   {"table_segment", Hex(m.LowRead16(base + EBDA_HANDOFF_TABLE_SEGMENT), 4)},
                   {"mailbox", Hex(value, 8)}};
  }
  // The mailbox run is a stored result of the board and may be empty even when the board is
  // present.
  if (board != nullptr && board->Mailbox()) {
    const fwp::MailboxRun& r = *board->Mailbox();
    out["mailbox_run"] = {{"ebda_present", r.ebdaPresent},
                          {"first_take", Hex(r.first, 8)},
                          {"second_take", Hex(r.second, 8)}};
    // Added only when there was an EBDA; Text uses the presence of this key to choose between the
    // value and "no EBDA".
    if (r.ebdaPresent) out["mailbox_run"]["left_by_legacy"] = Hex(r.left, 8);
  }
  return out;
}

std::string ImageLine(const nlohmann::json& image) {
  // Must come first: the JSON of an image that did not run has no status or unloaded key.
  if (!image["ran"].get<bool>()) return "not run";
  return image["status"].get<std::string>() + (image["unloaded"].get<bool>() ? " [unloaded]" : "");
}

class PolicyHandoffSection : public ReportSection {
 public:
  const char* Name() const override { return "policy_handoff"; }
  std::vector<std::string> Subjects() const override { return {"MemoryConfigSaver", "SmbiosPolicyLoader", "LegacyKeyTableHandoff"}; }
  int Order() const override { return 62; }

  nlohmann::json Json(ReportContext& c) const override {
    // May be null; the pointer is passed on as it is, and each of the three functions tests it
    // before use.
    const fwp::PolicyHandoffBoard* board = c.boot.Component<fwp::PolicyHandoffBoard>();
    return {{"memory_config", MemoryConfig(c, board)}, {"smbios_policy", Smbios(c, board)}, {"legacy_key_table", Legacy(c, board)}};
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== Policy hand-offs ==\n";
    const auto& mc = j["memory_config"];
    out << "  MemoryConfigSaver " << ImageLine(mc["image"]) << "; \"MemoryConfig\" ";
    if (mc["variable_present"].get<bool>()) {
      out << mc["size"].get<size_t>() << " bytes, attributes " << mc["attributes"].get<std::string>();
      if (mc.contains("matches_hob")) out << (mc["matches_hob"].get<bool>() ? ", equal to the HOB's data" : ", DIFFERS from the HOB");
      if (mc.contains("decoded")) {
        out << " (" << mc["decoded"]["channels"].get<int>() << " channels, " << mc["decoded"]["total_mb"].get<uint32_t>()
            << " MB at " << mc["decoded"]["frequency_mhz"].get<int>() << " MHz)";
      }
      out << "\n";
    } else {
      out << "not written\n";
    }

    const auto& sp = j["smbios_policy"];
    out << "  SmbiosPolicyLoader " << ImageLine(sp["image"]) << "; SMBIOS policy block ";
    if (sp["installed"].get<bool>()) {
      out << "installed" << (sp.value("on_image_handle", false) ? " on the image handle" : "");
      // Absent when the installed interface is not the provider's block, so "installed" can be
      // printed without a size or a decoded part.
      if (sp.contains("block_bytes")) {
        out << ", " << sp["block_bytes"].get<size_t>() << " bytes of the provider's block, "
            << (sp["block_is_default"].get<bool>() ? "the defaults" : "the saved copy");
      }
      if (sp.contains("decoded")) {
        out << " (revision " << sp["decoded"]["revision"].get<std::string>() << ", \""
            << sp["decoded"]["manufacturer"].get<std::string>() << "\" \"" << sp["decoded"]["product"].get<std::string>()
            << "\")";
      }
    } else {
      out << "not installed";
    }
    out << "; \"SmbiosPolicy\" ";
    if (sp["variable_present"].get<bool>()) {
      out << sp["variable_size"].get<size_t>() << " bytes, attributes " << sp["variable_attributes"].get<std::string>() << "\n";
    } else {
      out << "absent\n";
    }

    const auto& lk = j["legacy_key_table"];
    out << "  LegacyKeyTableHandoff " << ImageLine(lk["image"]) << "; EBDA_MAILBOX_PROTOCOL "
        << (lk["mailbox_installed"].get<bool>() ? "installed" : "not installed") << "\n";
    out << "    key table at " << lk["table_address"].get<std::string>() << ": " << lk["table_bytes"].get<std::string>()
        << " (" << lk["entries"].size() << " entries" << (lk["table_terminated"].get<bool>() ? ", terminated" : ", NO terminator")
        << ")\n";
    out << "    EBDA at segment " << lk["ebda_segment"].get<std::string>();
    if (lk.contains("ebda")) {
      const auto& e = lk["ebda"];
      // Printed as segment:offset, the usual notation, so the two fields appear in the opposite
      // order to the JSON. 0x0600:0x0000 and 0x0000:0x6000 would name the same address, 0x6000.
      out << ": marker " << e["marker"].get<std::string>() << ", far pointer " << e["table_segment"].get<std::string>()
          << ":" << e["table_offset"].get<std::string>() << ", mailbox " << e["mailbox"].get<std::string>();
    } else {
      out << ": none";
    }
    out << "\n";
    if (lk.contains("mailbox_run")) {
      const auto& r = lk["mailbox_run"];
      out << "    mailbox: "
          << (r.contains("left_by_legacy") ? "legacy code left " + r["left_by_legacy"].get<std::string>() : "no EBDA")
          << "; TakeMailboxValue gave "
          << r["first_take"].get<std::string>() << ", then " << r["second_take"].get<std::string>() << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(PolicyHandoffSection)
}  // namespace fwsim
