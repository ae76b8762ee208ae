// What SouthBridgeInit did: the configuration writes it made (from the machine trace, by
// function and register), its platform-controller bytes and sideband operations, the HD Audio
// link and codecs, and the boot script records it added to table 0, decoded.
#include "Report.h"
#include "platform/board/components/SouthBridgeBoard.h"
#include "platform/providers/BootScriptDecoder.h"

namespace fwsim {
namespace {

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

nlohmann::json PortWrites(const fwp::SouthBridgeRun& run) {
  nlohmann::json out = nlohmann::json::array();
  for (const fwp::Access& a : run.accesses) {
    if (a.space == fwp::Space::Io && a.dir == fwp::Dir::Write) {
      out.push_back({{"port", Hex(a.address, 4)}, {"value", Hex(a.value, 2)}});
    }
  }
  return out;
}

nlohmann::json Records(const fwp::SouthBridgeRun& run) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& bytes : run.table0Entries) {
    fwp::ScriptEntry e = fwp::DecodeScriptEntry(bytes.data(), bytes.size());
    nlohmann::json item = {{"opcode", fwp::ScriptOpcodeName(e.opCode)},
                           {"length", e.length},
                           {"text", fwp::FormatScriptEntry(e)}};
    if (e.error.empty()) {
      item["address"] = Hex(e.address, 8);
      item["width"] = e.width;
      if (!e.values.empty()) item["value"] = Hex(e.values.front(), 2 * e.unit);
      std::string where = fwp::FormatConfigAddress(e.address);
      if (!where.empty()) item["register"] = where;
    }
    out.push_back(item);
  }
  return out;
}

nlohmann::json HdAudio(fwp::SouthBridge& bridge) {
  fwp::HdAudioController* hda = bridge.Hda();
  if (hda == nullptr) return {{"present", false}};
  nlohmann::json codecs = nlohmann::json::array();
  for (uint8_t i = 0; i < fwp::HdAudioController::kInputs; ++i) {
    const fwp::HdaCodec* codec = hda->Codec(i);
    if (codec == nullptr) continue;
    nlohmann::json verbs = nlohmann::json::array();
    for (uint32_t v : codec->Verbs()) verbs.push_back(Hex(v, 8));
    codecs.push_back({{"input", i}, {"id", Hex(codec->VendorDeviceId(), 8)}, {"verbs", verbs}});
  }
  return {{"present", true},
          {"link_in_reset", hda->LinkResetRequested()},
          {"window_mapped", hda->MappedBase().has_value()},
          {"function_control", Hex(hda->Peek(fwp::HdAudioController::kFunctionControl, 4), 8)},
          {"codecs", codecs}};
}

class SouthBridgeSection : public ReportSection {
 public:
  const char* Name() const override { return "south_bridge"; }
  std::vector<std::string> Subjects() const override { return {"SouthBridgeInit"}; }
  int Order() const override { return 40; }

  nlohmann::json Json(ReportContext& c) const override {
    const fwp::SouthBridgeBoard* board = c.boot.Component<fwp::SouthBridgeBoard>();
    if (board == nullptr || board->Bridge() == nullptr) return {{"ran", false}};
    nlohmann::json out = {{"ran", board->Run().has_value()}};
    fwp::SouthBridge& bridge = *board->Bridge();
    out["lpc_revision"] = bridge.Lpc().Revision();
    if (const auto* policy = board->Policy()) {
      auto* p = const_cast<fwp::SouthBridgePolicyProvider*>(policy)->Protocol();
      out["device_enables"] = Hex(p->DeviceEnables, 4);
      out["hda_options"] = Hex(p->HdaOptions, 2);
      out["hda_traffic_class"] = p->HdaTrafficClass;
      out["misc_options"] = Hex(p->MiscOptions, 2);
      out["verb_tables"] = p->VerbTableCount;
    }
    if (!board->Run()) return out;
    const fwp::SouthBridgeRun& run = *board->Run();
    out["status"] = StatusName(run.status);
    out["policy_found"] = run.policyFound;
    out["recorder_found"] = run.recorderFound;
    out["config_writes"] = ConfigWrites(run);
    out["port_writes"] = PortWrites(run);
    nlohmann::json sideband = nlohmann::json::array();
    for (const auto& op : bridge.Host().Operations()) {
      sideband.push_back({{"opcode", Hex(op.opcode, 2)},
                          {"port", op.port},
                          {"register", Hex(op.reg, 2)},
                          {"value", Hex(op.value, 8)}});
    }
    out["sideband"] = sideband;
    out["hd_audio"] = HdAudio(bridge);
    out["s3_records"] = Records(run);
    return out;
  }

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
    if (!j["policy_found"].get<bool>()) {
      out << "  no SOUTH_BRIDGE_POLICY_PROTOCOL found: the device sequence was skipped\n";
    }
    if (!j["recorder_found"].get<bool>()) out << "  no boot script recorder: nothing could be recorded\n";

    out << "  configuration writes: " << j["config_writes"].size() << "\n";
    for (auto& w : j["config_writes"]) {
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
    }
    for (auto& op : j["sideband"]) {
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
          << hda["function_control"].get<std::string>() << "\n";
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
