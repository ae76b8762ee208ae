// A south bridge on a fresh platform, a policy, optionally the boot script recorder, and helpers
// to read what SouthBridgeInit did: configuration writes from the trace, records in table 0.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/southbridge/SouthBridge.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/southbridge/SouthBridgePolicyProvider.h"
#include "platform/testing/FwTest.h"
#include "protocols/BootScriptSave.h"

namespace sbtest {

inline constexpr uint64_t kConfigFirst = 0xE0000000;
inline constexpr uint64_t kConfigLast = 0xE00FFFFF;  // bus 0

constexpr uint64_t Cfg(uint8_t device, uint8_t function, uint16_t reg) {
  return fwp::PciExpressWindow::Address(0, device, function, reg);
}

// One traced write, reduced to what the sequence fixes.
struct Write {
  uint64_t address;
  uint32_t width;
  uint32_t value;
  bool operator==(const Write&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << fwp::FormatConfigAddress(w.address) << " w" << w.width << " <- 0x" << std::hex << w.value << std::dec;
}

// One record of table 0, reduced.
struct Record {
  uint64_t address;
  uint32_t width;  // EFI_BOOT_SCRIPT_WIDTH
  uint64_t value;
  bool operator==(const Record&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << fwp::FormatConfigAddress(r.address) << " width " << r.width << " = 0x" << std::hex << r.value
            << std::dec;
}

class SouthBridgeTest : public fwp::testing::PlatformTest {
 protected:
  explicit SouthBridgeTest(fwp::PlatformOptions options = {}) : PlatformTest(options) {
    machineConfig.hda.clock = [this] { return platform().Events().Now(); };
  }

  // Builds the machine and the policy from the configs, runs the recorder (when wanted) and
  // then SouthBridgeInit, with the trace cleared in between.
  void Boot() {
    bridge = &machine().Own<fwp::SouthBridge>(machine(), machineConfig);
    if (withPolicy) {
      policy = std::make_unique<fwp::SouthBridgePolicyProvider>(policyConfig);
      ASSERT_EQ(policy->Install(platform()), EFI_SUCCESS);
    }
    if (withRecorder) images().Run("S3ScriptRecorder");
    gcdAllocatedBefore = platform().Gcd().AllocatedCount();
    machine().ClearTrace();
    fwp::ImageRecord& image = images().Run("SouthBridgeInit");
    entryStatus = image.status;
  }

  // Memory writes into bus 0 of the configuration window, in order.
  std::vector<Write> ConfigWrites() const {
    std::vector<Write> out;
    for (const auto& a : const_cast<SouthBridgeTest*>(this)->machine().Writes(fwp::Space::Memory, kConfigFirst,
                                                                               kConfigLast)) {
      out.push_back({a.address, a.width, a.value});
    }
    return out;
  }
  // Writes to one function only.
  std::vector<Write> WritesTo(uint8_t device, uint8_t function) const {
    std::vector<Write> out;
    for (const Write& w : ConfigWrites()) {
      if (w.address >= Cfg(device, function, 0) && w.address <= Cfg(device, function, 0xFFF)) out.push_back(w);
    }
    return out;
  }
  // "D.F" of every function written, except those named in `ignore`.
  std::set<std::string> FunctionsWritten(const std::set<std::string>& ignore) const {
    std::set<std::string> out;
    for (const Write& w : ConfigWrites()) {
      fwp::ConfigRegisterAddress a;
      fwp::DecodeConfigAddress(w.address, &a);
      std::string name = std::to_string(a.device) + "." + std::to_string(a.function);
      if (!ignore.count(name)) out.insert(name);
    }
    return out;
  }

  // Table 0, closed through the recorder (once; later calls return the same). Empty when there
  // is no recorder or no table.
  const std::vector<fwp::ScriptEntry>& Table0() {
    if (table0_) return *table0_;
    table0_.emplace();
    auto* recorder = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    if (recorder == nullptr) return *table0_;
    EFI_PHYSICAL_ADDRESS address = 0;
    if (recorder->CloseTable(recorder, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, &address) != EFI_SUCCESS) return *table0_;
    auto* image = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
    uint32_t length = 0;
    std::memcpy(&length, image + 5, 4);
    rawTable0.assign(image, image + length);
    bs()->FreePool(const_cast<uint8_t*>(image));
    fwp::ScriptImage decoded = fwp::DecodeScriptImage(rawTable0.data(), rawTable0.size());
    EXPECT_EQ(decoded.error, "");
    *table0_ = decoded.entries;
    return *table0_;
  }
  std::vector<Record> Records() {
    std::vector<Record> out;
    for (const auto& e : Table0()) out.push_back({e.address, e.width, e.values.empty() ? ~0ull : e.values[0]});
    return out;
  }
  std::vector<Record> RecordsTo(uint8_t device, uint8_t function) {
    std::vector<Record> out;
    for (const Record& r : Records()) {
      if (r.address >= Cfg(device, function, 0) && r.address <= Cfg(device, function, 0xFFF)) out.push_back(r);
    }
    return out;
  }

  fwp::HdAudioController& Hda() { return *bridge->Hda(); }

  fwp::SouthBridgeConfig machineConfig;
  fwp::SouthBridgePolicyConfig policyConfig;
  bool withRecorder = true;
  bool withPolicy = true;

  fwp::SouthBridge* bridge = nullptr;
  std::unique_ptr<fwp::SouthBridgePolicyProvider> policy;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  size_t gcdAllocatedBefore = 0;
  std::vector<uint8_t> rawTable0;

 private:
  std::optional<std::vector<fwp::ScriptEntry>> table0_;
};

}  // namespace sbtest
