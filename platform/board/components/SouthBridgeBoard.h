// The south bridge of the default machine and its policy provider, set from the "sb." settings:
//   sb.DeviceEnables   the policy's DeviceEnables (default 0x2EFC: 26.0, 29.2 and 30.2 disabled;
//                      without this setting, HD Audio turned off in "Setup" clears the 27.0 bits)
//   sb.Revision        the LPC bridge's revision ID (default 2)
//   sb.Codecs          codecs on the HD Audio links, "input:id[:revision-parameter],..." or "none"
//                      (default "0:0x10EC0262")
//   sb.HdaOptions      the policy's HdaOptions (default 0x05: wake enable, second virtual channel)
//   sb.TrafficClass    the policy's HdaTrafficClass (default 1)
//   sb.MiscOptions     the policy's MiscOptions (default 0)
//   sb.VerbTables      whether the policy carries its verb table for the default codec (default true)
//   sb.Policy          whether the policy protocol is installed at all (default true)
//   sb.HdAudio         whether there is an HD Audio controller at 27.0 (default true)
//   sb.CrstDelayUs     microseconds of virtual time a CRST change takes to show (default 50)
//   sb.CrstStuck       the controller's CRST never changes (default false)
//   sb.PlatformCtlStuck  the platform controller never goes idle (default false)
// After SouthBridgeInit has run, the component keeps what the report shows of it: the
// configuration writes from the machine trace, the bytes the platform controller got, and the
// boot script entries it added to table 0 (as the board's wrapper of the recorder saw its writes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"
#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/SouthBridge.h"
#include "platform/providers/southbridge/SouthBridgePolicyProvider.h"

namespace fwp {

struct SouthBridgeRun {
  EFI_STATUS status = EFI_NOT_STARTED;
  bool policyFound = false;
  bool recorderFound = false;
  std::vector<Access> accesses;                   // every traced access the image made
  std::vector<std::vector<uint8_t>> table0Entries;  // the entries it added to boot script table 0
};

class SouthBridgeBoard : public BoardComponent {
 public:
  static constexpr uint32_t kDefaultDeviceEnables = 0x2EFC;

  const char* Name() const override { return "south-bridge"; }
  int Order() const override { return 40; }
  void Install(Platform& platform, const Settings& settings) override;
  void AfterImage(Platform& platform, const ImageRecord& image) override;

  // Read from settings; exposed for tests of the settings.
  static SouthBridgeConfig MachineConfig(const Settings& settings, Platform& platform);
  static SouthBridgePolicyConfig PolicyConfig(const Settings& settings);

  SouthBridge* Bridge() const { return bridge_; }
  const SouthBridgePolicyProvider* Policy() const { return policy_.get(); }
  const std::optional<SouthBridgeRun>& Run() const { return run_; }

 private:
  void Mark(Platform& platform);

  SouthBridge* bridge_ = nullptr;
  std::unique_ptr<SouthBridgePolicyProvider> policy_;
  size_t traceMark_ = 0;
  size_t scriptMark_ = 0;  // boot script calls before the image ran
  std::optional<SouthBridgeRun> run_;
};

}  // namespace fwp
