// What SouthBridgeInit did: the configuration writes it made (from the machine trace, by
// function and register), its platform-controller bytes and sideband operations, the HD Audio
// link and codecs, and the boot script records it added to table 0, decoded.
#include "Report.h"
#include "platform/board/components/SouthBridgeBoard.h"
#include "platform/providers/BootScriptDecoder.h"
#include "protocols/SouthBridgePolicy.h"

namespace fwsim {
namespace {

// Turns the recorded SouthBridgeInit run and the bridge model's final state into JSON, then prints
// a text report from that JSON alone. Json takes the policy values and LPC revision from the
// board, then hands the run to helpers that each walk its access list or its table 0 entries.
// HdAudio joins both sources: the controller's state after the run and the GCTL reads found in the
// trace. The key names and the exact Hex strings tie Json to Text, so change both together. Keys
// that Json leaves out on an early return or for an absent item are tested by Text before it reads
// them.
nlohmann::json ConfigWrites(const fwp::SouthBridgeRun& run) {
  nlohmann::json out = nlohmann::json::array();
  for (const fwp::Access& a : run.accesses) {
    fwp::ConfigRegisterAddress at;
    if (a.space != fwp::Space::Memory || a.dir != fwp::Dir::Write || !fwp::DecodeConfigAddress(a.address, &at)) {
      continue;
    }
    out.push_back({{"function", std::to_string(at.device) + "." + std::to_string(at.function)},
                   {"name", fwp::SouthBridgeFunctionName(at.device, at.function)},
                   {"register", Hex(at.reg, 3)},
                   {"width", a.width},
                   {"value", Hex(a.value, 2 * a.width)}});
  }
  return out;
}

// Takes every I/O write of the run, whatever its port, in trace order. An empty result carries
// meaning: Text reads it as a busy controller when a policy was found.
nlohmann::json PortWrites(const fwp::SouthBridgeRun& run) {
  nlohmann::json out = nlohmann::json::array();
  for (const fwp::Access& a : run.accesses) {
    if (a.space == fwp::Space::Io && a.dir == fwp::Dir::Write) {
      out.push_back({{"port", Hex(a.address, 4)}, {"value", Hex(a.value, 2)}});
    }
  }
  return out;
}

// Decodes each raw table 0 entry on its own. An entry that fails to decode still gets its opcode,
// length and text, so the record count that Text prints includes it.
nlohmann::json Records(const fwp::SouthBridgeRun& run) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& bytes : run.table0Entries) {
    fwp::ScriptEntry e = fwp::DecodeScriptEntry(bytes.data(), bytes.size());
    nlohmann::json item = {{"opcode", fwp::ScriptOpcodeName(e.opCode)},
                           {"length", e.length},
                           {"text", fwp::FormatScriptEntry(e)}};
    // Address, width and value are used only when decoding left no error.
    if (e.error.empty()) {
      item["address"] = Hex(e.address, 8);
      item["width"] = e.width;
      // front() on an empty vector is undefined, hence the test. Only the first value is shown,
      // with two hex digits per byte of the unit: a 2-byte unit gives four digits.
      if (!e.values.empty()) item["value"] = Hex(e.values.front(), 2 * e.unit);
      std::string where = fwp::FormatConfigAddress(e.address);
      // The key is left out when the address has no configuration-register form; Text tests for it
      // before printing the bracketed name.
      if (!where.empty()) item["register"] = where;
    }
    out.push_back(item);
  }
  return out;
}

// DeviceEnables bit by bit: the function each bit keeps on (1) or turns off (0).
nlohmann::json DeviceFunctions(uint32_t enables) {
  // Only the bits in this table are reported. A bit set in DeviceEnables but missing here shows up
  // in neither list.
  static const struct {
    uint32_t bit;
    const char* function;
  } bits[] = {{SB_ENABLE_26_0, "26.0"}, {SB_ENABLE_HDA, "27.0"}, {SB_ENABLE_28_0, "28.0"}, {SB_ENABLE_28_1, "28.1"},
              {SB_ENABLE_29_0, "29.0"}, {SB_ENABLE_29_1, "29.1"}, {SB_ENABLE_29_2, "29.2"}, {SB_ENABLE_29_7, "29.7"},
              {SB_ENABLE_30_0, "30.0"}, {SB_ENABLE_30_1, "30.1"}, {SB_ENABLE_30_2, "30.2"},
              {SB_ENABLE_31_0_DECODE, "31.0 decode"}};
  nlohmann::json on = nlohmann::json::array(), off = nlohmann::json::array();
  // The conditional picks the array itself, not a copy, so push_back changes on or off directly.
  // Each table row lands in exactly one of them, in table order.
  for (auto& b : bits) ((enables & b.bit) != 0 ? on : off).push_back(b.function);
  return {{"on", on}, {"off", off}};
}

// What the HD Audio controller's register traffic says about the link: how often the driver
// read GCTL and whether CRST ever read back as out of reset.
struct LinkPolls {
  // Counts reads at exactly the GCTL address, and only those after a nonzero BAR0 has been
  // written.
  size_t gctlReads = 0;
  // Sticky: one read with CRST set keeps it true for the rest of the trace. It is also false when
  // GCTL was never read, so check gctlReads before drawing a conclusion from it.
  bool crstSeen = false;
};
// Walks the accesses in trace order, because a GCTL read can be recognised only once the BAR0
// write that places the register window has been seen. A later BAR0 write moves the address being
// matched.
LinkPolls PollsOf(const fwp::SouthBridgeRun& run) {
  LinkPolls polls;
  uint64_t bar = 0;
  for (const fwp::Access& a : run.accesses) {
    fwp::ConfigRegisterAddress at;
    // DecodeConfigAddress has to come before the tests on at, since it fills that structure. Only
    // a full 4-byte write to BAR0 of function 27.0 counts as setting the base.
    if (a.space == fwp::Space::Memory && a.dir == fwp::Dir::Write && fwp::DecodeConfigAddress(a.address, &at) &&
        at.device == 27 && at.function == 0 && at.reg == fwp::PciFunction::kBar0 && a.width == 4) {
      // The low four bits of a memory BAR are type flags, not address bits. A written value of
      // 0xFE000004 gives a base of 0xFE000000.
      bar = a.value & ~0xFull;
    }
    // A bar of 0 means no base is known, either before the first write or after BAR0 was cleared,
    // so nothing is counted then.
    if (bar != 0 && a.space == fwp::Space::Memory && a.dir == fwp::Dir::Read &&
        a.address == bar + fwp::HdAudioController::kGctl) {
      ++polls.gctlReads;
      polls.crstSeen |= (a.value & fwp::HdAudioController::kGctlCrst) != 0;
    }
  }
  return polls;
}

// The 27.0 function control values the driver leaves: kept with its codecs, or turned off.
constexpr uint32_t kHdaKept = 0x2, kHdaTurnedOff = 0x7;

// Reports the controller as the run left it. The "why" text is worked out by elimination from the
// poll counts and the codec list, and is added only when the function control value is
// kHdaTurnedOff.
nlohmann::json HdAudio(fwp::SouthBridge& bridge, const fwp::SouthBridgeRun& run) {
  fwp::HdAudioController* hda = bridge.Hda();
  // With no controller only "present" is set. Text checks that key first and reads none of the
  // others when it is false.
  if (hda == nullptr) return {{"present", false}};
  nlohmann::json codecs = nlohmann::json::array();
  for (uint8_t i = 0; i < fwp::HdAudioController::kInputs; ++i) {
    const fwp::HdaCodec* codec = hda->Codec(i);
    // Empty inputs are skipped but the input number is kept, so a lone codec on input 2 is still
    // reported as input 2 although it is the first array element.
    if (codec == nullptr) continue;
    nlohmann::json verbs = nlohmann::json::array();
    for (uint32_t v : codec->Verbs()) verbs.push_back(Hex(v, 8));
    codecs.push_back({{"input", i}, {"id", Hex(codec->VendorDeviceId(), 8)}, {"verbs", verbs}});
  }
  // Compared as a whole 32-bit value below: 0x2 is kept, 0x7 is turned off, and anything else is
  // worded as after reset.
  const uint32_t control = hda->Peek(fwp::HdAudioController::kFunctionControl, 4);
  const LinkPolls polls = PollsOf(run);
  nlohmann::json out = {{"present", true},
                        {"link_in_reset", hda->LinkResetRequested()},
                        {"window_mapped", hda->MappedBase().has_value()},
                        {"function_control", Hex(control, 8)},
                        {"function", control == kHdaKept        ? "kept, codecs configured"
                                     : control == kHdaTurnedOff ? "turned off"
                                                                : "as after reset"},
                        {"gctl_reads", polls.gctlReads},
                        {"codecs", codecs}};
  // The link is tested before the codecs, because a link that never left reset explains the result
  // whatever is attached. Five GCTL reads that all show CRST as 0 give "in all 5 reads". With no
  // GCTL reads at all, the choice falls to the codec list.
  if (control == kHdaTurnedOff) {
    if (polls.gctlReads > 0 && !polls.crstSeen) {
      out["why"] = "the link stayed in reset: CRST read 0 in all " + std::to_string(polls.gctlReads) +
                   " reads of GCTL, so the wait ended with EFI_TIMEOUT";
    } else if (codecs.empty()) {
      out["why"] = "no codec answered on inputs 0-2";
    } else {
      // Reached when at least one input has a codec and the polls do not show a stuck link, which
      // leaves an unanswered query as the reason given.
      out["why"] = "a codec did not answer its queries (EFI_TIMEOUT)";
    }
  }
  return out;
}

// Holds no state of its own: Json gathers everything, and Text ignores its context and works from
// the JSON it is given.
class SouthBridgeSection : public ReportSection {
 public:
  const char* Name() const override { return "south_bridge"; }
  std::vector<std::string> Subjects() const override { return {"SouthBridgeInit"}; }
  int Order() const override { return 40; }

  // Returns at three depths. Without a board or bridge there is only "ran"; without a run the
  // revision and policy values are added; with a run everything is filled in. The first two leave
  // "ran" false, which stops Text before it needs the missing keys.
  nlohmann::json Json(ReportContext& c) const override {
    const fwp::SouthBridgeBoard* board = c.boot.Component<fwp::SouthBridgeBoard>();
    if (board == nullptr || board->Bridge() == nullptr) return {{"ran", false}};
    nlohmann::json out = {{"ran", board->Run().has_value()}};
    fwp::SouthBridge& bridge = *board->Bridge();
    out["lpc_revision"] = bridge.Lpc().Revision();
    // The policy keys are added as a group or not at all, so Text can test one of them and then
    // read the others.
    if (const auto* policy = board->Policy()) {
      // The board hands out a const provider, while Protocol() is called here through a non-const
      // pointer. The protocol's fields are only read.
      auto* p = const_cast<fwp::SouthBridgePolicyProvider*>(policy)->Protocol();
      out["device_enables"] = Hex(p->DeviceEnables, 4);
      out["device_functions"] = DeviceFunctions(p->DeviceEnables);
      out["hda_options"] = Hex(p->HdaOptions, 2);
      out["hda_traffic_class"] = p->HdaTrafficClass;
      out["misc_options"] = Hex(p->MiscOptions, 2);
      out["verb_tables"] = p->VerbTableCount;
    }
    // Everything below dereferences the optional run, so this return has to stay ahead of it.
    if (!board->Run()) return out;
    const fwp::SouthBridgeRun& run = *board->Run();
    out["status"] = StatusName(run.status);
    out["policy_found"] = run.policyFound;
    out["recorder_found"] = run.recorderFound;
    out["config_writes"] = ConfigWrites(run);
    out["port_writes"] = PortWrites(run);
    nlohmann::json sideband = nlohmann::json::array();
    // These operations come from the bridge's host object rather than from the run record.
    for (const auto& op : bridge.Host().Operations()) {
      sideband.push_back({{"opcode", Hex(op.opcode, 2)},
                          {"port", op.port},
                          {"register", Hex(op.reg, 2)},
                          {"value", Hex(op.value, 8)}});
    }
    out["sideband"] = sideband;
    out["hd_audio"] = HdAudio(bridge, run);
    out["s3_records"] = Records(run);
    return out;
  }

  // On a const JSON object, operator[] with a missing key is undefined behaviour. That is why
  // optional keys are guarded with contains() or value(), and why the "ran" test comes first.
  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== South bridge (SouthBridgeInit) ==\n";
    if (!j.value("ran", false)) {
      out << "  SouthBridgeInit did not run\n";
      return;
    }
    out << "  status " << j["status"].get<std::string>() << "; LPC revision " << j["lpc_revision"].get<int>();
    if (j.contains("device_enables")) {
      out << "; policy DeviceEnables " << j["device_enables"].get<std::string>() << ", HdaOptions "
          << j["hda_options"].get<std::string>() << ", traffic class " << j["hda_traffic_class"].get<int>()
          << ", MiscOptions " << j["misc_options"].get<std::string>() << ", " << j["verb_tables"].get<int>()
          << " verb table(s)";
    }
    out << "\n";
    if (j.contains("device_functions")) {
      // Puts a space before each name, so the caller adds none: 27.0 and 29.0 print as "on 27.0
      // 29.0", and an empty list as "on none".
      auto list = [](const nlohmann::json& names) {
        std::string text;
        for (auto& n : names) text += " " + n.get<std::string>();
        return text.empty() ? std::string(" none") : text;
      };
      out << "  DeviceEnables: on" << list(j["device_functions"]["on"]) << "; off" << list(j["device_functions"]["off"])
          << "\n";
    }
    if (!j["policy_found"].get<bool>()) {
      out << "  no SOUTH_BRIDGE_POLICY_PROTOCOL found: the device sequence was skipped\n";
    }
    if (!j["recorder_found"].get<bool>()) out << "  no boot script recorder: nothing could be recorded\n";

    out << "  configuration writes: " << j["config_writes"].size() << "\n";
    for (auto& w : j["config_writes"]) {
      // Width is stored in bytes, so a width of 4 prints as 32-bit.
      out << "    " << w["function"].get<std::string>() << " " << w["register"].get<std::string>() << " <- "
          << w["value"].get<std::string>() << "   (" << w["name"].get<std::string>() << ", "
          << w["width"].get<int>() * 8 << "-bit)\n";
    }
    if (!j["port_writes"].empty()) {
      out << "  platform controller:";
      for (auto& w : j["port_writes"]) {
        out << " " << w["port"].get<std::string>() << "<-" << w["value"].get<std::string>();
      }
      out << "\n";
    } else if (j["policy_found"].get<bool>()) {
      out << "  platform controller: busy, no byte sent (command 0x88 and data 0 were not written)\n";
    }
    for (auto& op : j["sideband"]) {
      // Compares formatted strings, so it depends on Hex giving a 0x prefix and upper-case digits.
      // The three labels are padded to equal length to keep the columns aligned.
      out << "  sideband " << (op["opcode"] == "0xD0" ? "read " : op["opcode"] == "0xE0" ? "write" : "?    ")
          << " port " << op["port"].get<int>() << " register " << op["register"].get<std::string>() << " = "
          << op["value"].get<std::string>() << "\n";
    }
    const auto& hda = j["hd_audio"];
    if (!hda.value("present", false)) {
      out << "  HD Audio: no controller at 27.0\n";
    } else {
      out << "  HD Audio: link " << (hda["link_in_reset"].get<bool>() ? "held in reset" : "running") << ", window "
          << (hda["window_mapped"].get<bool>() ? "still mapped" : "released") << ", 27.0 0xFC = "
          << hda["function_control"].get<std::string>() << " (" << hda["function"].get<std::string>() << ")\n";
      // Present only for the turned-off control value, which is why the label can be fixed text.
      if (hda.contains("why")) out << "    27.0 turned off: " << hda["why"].get<std::string>() << "\n";
      for (auto& codec : hda["codecs"]) {
        out << "    codec " << codec["id"].get<std::string>() << " at input " << codec["input"].get<int>() << ": "
            << codec["verbs"].size() << " verbs received";
        for (auto& v : codec["verbs"]) out << " " << v.get<std::string>();
        out << "\n";
      }
    }
    out << "  S3 records in table 0: " << j["s3_records"].size() << "\n";
    for (auto& r : j["s3_records"]) {
      out << "    " << r["text"].get<std::string>();
      if (r.contains("register")) out << "   [" << r["register"].get<std::string>() << "]";
      out << "\n";
    }
  }
};

}  // namespace
FW_REPORT_SECTION(SouthBridgeSection)
}  // namespace fwsim
