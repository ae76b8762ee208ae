// The HD Audio controller at bus 0 device 27 function 0.
//
// Configuration space: command, a 16 KB 64-bit memory BAR, and the registers SouthBridgeInit
// programs (0x40, 0x44, 0x54, the virtual channel controls at 0x114 and 0x120, 0x148, 0xFC).
// The memory window is decoded only while memory decoding is on and the BAR is non-zero: the
// controller maps and unmaps itself on the machine as the command register and the BAR change.
//
// Memory registers: GCTL with CRST, whose changes show after a configurable number of GCTL reads
// and/or time on the virtual clock (or never, with a "stuck" fault); WAKEEN; STATESTS, write 1 to
// clear, whose presence bits appear for the attached codecs when the link leaves reset (after a
// configurable number of STATESTS reads); the immediate command interface (command, response,
// status with busy and result-valid bits), which delivers each command to the codec at the
// address in bits 31..28; and a controller-specific register at 0x1000.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/machine/Machine.h"
#include "platform/machine/PciExpress.h"
#include "platform/machine/southbridge/HdaCodec.h"

namespace fwp {

enum class CrstFault {
  None,
  StuckInReset,     // CRST reads 0 whatever is written
  StuckOutOfReset,  // CRST reads 1 whatever is written
};

struct HdaControllerOptions {
  uint32_t crstDelayReads = 0;      // GCTL reads after a CRST change that still show the old value
  uint64_t crstDelayTime = 0;       // 100 ns units on the clock before a CRST change shows
  CrstFault crstFault = CrstFault::None;
  uint32_t presenceDelayReads = 0;  // STATESTS reads after reset release before codecs show
  uint32_t commandDelayReads = 0;   // status reads a command stays busy
  std::map<uint32_t, uint32_t> commandBusyReads{};  // by command number from 0: overrides the delay
  bool commandStuckBusy = false;    // no command ever completes
  uint32_t controllerSpecificReset = 0x0C0000F0;
  std::function<uint64_t()> clock{};  // the virtual clock; without one crstDelayTime is ignored
};

class HdAudioController : public PciFunction, public MmioDevice {
 public:
  static constexpr uint16_t kVendor = 0x8086;
  static constexpr uint16_t kDevice = 0x284B;
  static constexpr uint64_t kWindowSize = 0x4000;

  // Configuration registers.
  static constexpr uint16_t kHdctl = 0x40;
  static constexpr uint16_t kTcsel = 0x44;
  static constexpr uint16_t kPmControl = 0x54;
  static constexpr uint16_t kVc0Control = 0x114;
  static constexpr uint16_t kVc1Control = 0x120;
  static constexpr uint16_t kRootComplexLink = 0x148;
  static constexpr uint16_t kFunctionControl = 0xFC;
  static constexpr uint32_t kBarMask = 0xFFFFC000;
  static constexpr uint32_t kBarType64 = 0x4;

  // Memory registers.
  static constexpr uint16_t kGcap = 0x00;
  static constexpr uint16_t kGctl = 0x08;
  static constexpr uint32_t kGctlCrst = 0x1;
  static constexpr uint16_t kWakeEn = 0x0C;
  static constexpr uint16_t kStateSts = 0x0E;
  static constexpr uint16_t kImmediateCommand = 0x60;
  static constexpr uint16_t kImmediateResponse = 0x64;
  static constexpr uint16_t kImmediateStatus = 0x68;
  static constexpr uint16_t kIcsBusy = 0x1;
  static constexpr uint16_t kIcsResultValid = 0x2;
  static constexpr uint16_t kControllerSpecific = 0x1000;
  static constexpr uint8_t kInputs = 3;

  explicit HdAudioController(Machine& machine, HdaControllerOptions options = {});
  ~HdAudioController() override;

  // Codecs on serial data inputs 0-2; the controller owns them.
  HdaCodec& AddCodec(uint8_t input, uint32_t vendorDeviceId, uint32_t revisionId);
  HdaCodec* Codec(uint8_t input) const;
  HdaControllerOptions& Options() { return options_; }

  // State, for tests and reports.
  std::optional<uint64_t> MappedBase() const { return mappedBase_; }
  // What GCTL.CRST reads now, and what software last asked of it (a change may still be due).
  bool LinkInReset() const { return !crstVisible_; }
  bool LinkResetRequested() const { return !crstTarget_; }
  uint32_t Memory(uint16_t offset, uint32_t width) const;  // no side effects
  const std::vector<uint32_t>& Commands() const { return commands_; }     // every command started
  const std::vector<uint32_t>& Unanswered() const { return unanswered_; }  // to no codec

  uint32_t MmioRead(uint64_t offset, uint32_t width) override;
  void MmioWrite(uint64_t offset, uint32_t width, uint32_t value) override;

 protected:
  void OnConfigWrite(uint16_t reg, uint32_t width, uint32_t before, uint32_t after) override;

 private:
  uint64_t Now() const { return options_.clock ? options_.clock() : 0; }
  void UpdateDecode();
  void SetMemory(uint16_t offset, uint32_t width, uint32_t value);
  void OnGctlRead();
  void OnStateStsRead();
  void OnStatusRead();
  void WriteCrst(bool value);
  void TrySettleCrst();
  void SetCrstVisible(bool value);
  void ShowPresence();
  void StartCommand();
  void CompleteCommand();

  Machine& machine_;
  HdaControllerOptions options_;
  std::optional<uint64_t> mappedBase_;
  std::array<uint8_t, kWindowSize> memory_{};
  std::array<uint8_t, kWindowSize> writable_{};
  std::array<uint8_t, kWindowSize> clearOnOne_{};
  std::array<std::unique_ptr<HdaCodec>, kInputs> codecs_;

  bool crstVisible_ = false;
  bool crstTarget_ = false;
  bool crstPending_ = false;
  uint32_t crstReadsLeft_ = 0;
  uint64_t crstDeadline_ = 0;
  bool presencePending_ = false;
  uint32_t presenceReadsLeft_ = 0;
  bool commandBusy_ = false;
  uint32_t commandReadsLeft_ = 0;
  std::vector<uint32_t> commands_;
  std::vector<uint32_t> unanswered_;
};

}  // namespace fwp
