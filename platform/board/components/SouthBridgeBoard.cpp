/*
 * Puts the south bridge into the machine, publishes its policy and records what the
 * SouthBridgeInit image did. MachineConfig describes the hardware and PolicyConfig the policy,
 * from separate settings, so a test can make the two disagree. Images are told apart by two marks,
 * the lengths of the machine trace and of the boot script call list: Install sets them last, and
 * AfterImage reads what lies beyond them before moving them on. A setting out of range throws
 * std::invalid_argument.
 */
#include "platform/board/components/SouthBridgeBoard.h"

#include <sstream>
#include <stdexcept>

#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/providers/BootScriptTap.h"
#include "platform/providers/hii/PlatformSetupPackage.h"

namespace fwp {
namespace {

constexpr uint32_t kDefaultCodec = 0x10EC0262;
constexpr uint8_t kDefaultHdaOptions = SB_HDA_WAKE_ENABLE | SB_HDA_SECOND_VC;

// Pin configuration defaults for the default codec (revision ID byte 0x01): the line out at
// node 0x14, the headphone at 0x15 and the microphone at 0x18, four verbs each.
VerbTableConfig DefaultCodecTable() {
  return {kDefaultCodec, 0x01, 2, 1,
          {0x01471C10, 0x01471D40, 0x01471E01, 0x01471F01,   // node 0x14
           0x01571C20, 0x01571D10, 0x01571E21, 0x01571F02,   // node 0x15
           0x01871C30, 0x01871D90, 0x01871EA1, 0x01871F02}};  // node 0x18
}

// The check is made on the 64-bit value, because the cast alone would turn 0x102 into 0x02.
uint8_t Byte(const Settings& s, const std::string& key, uint64_t fallback) {
  uint64_t v = s.Number(key, fallback);
  if (v > 0xFF) throw std::invalid_argument("setting " + key + " must fit in a byte");
  return static_cast<uint8_t>(v);
}

// One 32-bit field of sb.Codecs.
uint32_t CodecField(const std::string& text) {
  uint64_t v = Settings::ParseNumber("sb.Codecs", text);
  if (v > 0xFFFFFFFFu) throw std::invalid_argument("setting sb.Codecs: " + text + " does not fit in 32 bits");
  return static_cast<uint32_t>(v);
}

// "input:id[:revision],...", or "none".
std::vector<CodecConfig> ParseCodecs(const std::string& text) {
  std::vector<CodecConfig> codecs;
  // No codecs is a valid configuration, written as "none" or as an empty text.
  if (text == "none" || text.empty()) return codecs;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    std::vector<std::string> fields;
    std::stringstream parts(item);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    // "0:0x10EC0262" gives two fields and leaves the revision at its default. An empty item gives
    // none and is refused, as is one with four.
    if (fields.size() < 2 || fields.size() > 3) {
      throw std::invalid_argument("setting sb.Codecs: expected input:id[:revision], got " + item);
    }
    CodecConfig codec{};
    uint32_t input = CodecField(fields[0]);
    // Tested before the narrowing below, so that an input of 256 cannot pass as 0.
    if (input >= HdAudioController::kInputs) throw std::invalid_argument("setting sb.Codecs: input must be 0, 1 or 2");
    codec.input = static_cast<uint8_t>(input);
    codec.vendorDeviceId = CodecField(fields[1]);
    if (fields.size() == 3) codec.revisionId = CodecField(fields[2]);
    codecs.push_back(codec);
  }
  return codecs;
}

}  // namespace

// Starts from the defaults of SouthBridgeConfig and overrides them from the settings; lpcRevision
// even uses its own default as the fallback.
SouthBridgeConfig SouthBridgeBoard::MachineConfig(const Settings& s, Platform& platform) {
  SouthBridgeConfig config;
  config.lpcRevision = Byte(s, "sb.Revision", config.lpcRevision);
  config.hdAudio = s.Flag("sb.HdAudio", true);
  config.codecs = ParseCodecs(s.String("sb.Codecs", "0:0x10EC0262"));
  // The lambda holds a reference, so the platform must outlive everything that keeps this clock.
  config.hda.clock = [&platform] { return platform.Events().Now(); };
  // Converts microseconds to units of 100 ns: the default 50 becomes 500.
  config.hda.crstDelayTime = s.Number("sb.CrstDelayUs", 50) * 10;
  if (s.Flag("sb.CrstStuck", false)) config.hda.crstFault = CrstFault::StuckInReset;
  config.platformController.stuckBusy = s.Flag("sb.PlatformCtlStuck", false);
  return config;
}

SouthBridgePolicyConfig SouthBridgeBoard::PolicyConfig(const Settings& s) {
  SouthBridgePolicyConfig config;
  uint64_t enables = s.Number("sb.DeviceEnables", kDefaultDeviceEnables);
  if (enables > 0xFFFFFFFFu) throw std::invalid_argument("setting sb.DeviceEnables must fit in 32 bits");
  config.deviceEnables = static_cast<uint32_t>(enables);
  config.hdaOptions = Byte(s, "sb.HdaOptions", kDefaultHdaOptions);
  config.hdaTrafficClass = Byte(s, "sb.TrafficClass", 1);
  config.miscOptions = Byte(s, "sb.MiscOptions", 0);
  // Only the table is left out when the flag is off; the other policy fields are unaffected.
  if (s.Flag("sb.VerbTables", true)) config.verbTables.push_back(DefaultCodecTable());
  return config;
}

// True when the firmware's own settings ("Setup", written by the setup browser) turn HD Audio off.
static bool SetupTurnsHdAudioOff(Platform& platform) {
  using L = hii::PlatformSetupLayout;
  // A missing variable, or one shorter than the layout, counts as not turned off. The size test
  // has to precede the index into the data.
  std::optional<Variable> setup = platform.Variables().Find(u"Setup", hii::kPlatformSetupGuid);
  return setup && setup->data.size() >= L::kSize && setup->data[L::kHdAudio] == 0;
}

void SouthBridgeBoard::Install(Platform& platform, const Settings& settings) {
  // The bridge is created whether or not the policy is installed, so a machine without the policy
  // protocol can still be run.
  bridge_ = &platform.Hardware().Own<SouthBridge>(platform.Hardware(), MachineConfig(settings, platform));
  if (settings.Flag("sb.Policy", true)) {
    SouthBridgePolicyConfig config = PolicyConfig(settings);
    // An sb.DeviceEnables given on the command line is taken as it is.
    if (!settings.Has("sb.DeviceEnables") && SetupTurnsHdAudioOff(platform)) config.deviceEnables &= ~SB_ENABLE_HDA;
    policy_ = std::make_unique<SouthBridgePolicyProvider>(config);
    policy_->Install(platform);
  }
  // Marking last keeps whatever the trace and the call list already hold from being counted as the
  // first image's work.
  Mark(platform);
}

// Where the next image's work begins: the trace and the boot script calls so far.
void SouthBridgeBoard::Mark(Platform& platform) {
  traceMark_ = platform.Hardware().Trace().size();
  const BootScriptTap* tap = BootScriptTap::Of(platform);
  // Without a tap there are no calls to count, and the mark rests at 0.
  scriptMark_ = tap == nullptr ? 0 : tap->Calls().size();
}

// Only SouthBridgeInit produces a record, and a second run of it would replace the first. For
// other images just the marks move.
void SouthBridgeBoard::AfterImage(Platform& platform, const ImageRecord& image) {
  if (image.name == "SouthBridgeInit") {
    SouthBridgeRun run;
    run.status = image.status;
    // Receives the interface pointer of both lookups but is never read, as only their success
    // matters. They are made after the image has returned, so they tell what is installed at that
    // point.
    VOID* found = nullptr;
    run.policyFound =
        !EFI_ERROR(platform.Protocols().LocateProtocol(&SOUTH_BRIDGE_POLICY_PROTOCOL_GUID, nullptr, &found));
    run.recorderFound =
        !EFI_ERROR(platform.Protocols().LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &found));
    const auto& trace = platform.Hardware().Trace();
    // With a mark of 120 and a trace of 150 entries, the last 30 are copied. Should the trace be
    // shorter than the mark, the list stays empty instead of starting past the end.
    if (traceMark_ <= trace.size()) run.accesses.assign(trace.begin() + static_cast<long>(traceMark_), trace.end());
    // What it wrote to table 0, as the board's wrapper of the recorder saw it.
    if (const BootScriptTap* tap = BootScriptTap::Of(platform)) {
      run.table0Entries = tap->EntriesSince(scriptMark_, EFI_ACPI_S3_RESUME_SCRIPT_TABLE);
    }
    // Until this assignment Run() is empty, which tells an image that has not run from one that
    // ran and failed.
    run_ = std::move(run);
  }
  // Runs for each image and must come after the marks are used above, so that the next image
  // starts from a fresh position.
  Mark(platform);
}

FW_BOARD_COMPONENT(SouthBridgeBoard)

}  // namespace fwp
