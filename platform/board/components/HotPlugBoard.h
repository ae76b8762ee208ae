// The platform side of PCI hot-plug init: late in boot the component plays the PCI bus driver.
// It asks for the root hot-plug controllers, initialises each with an event and asks for each
// one's resource padding, keeping what it was told for the boot report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

struct PaddingDescriptor {
  uint8_t resourceType;  // 0 memory, 1 I/O, 2 bus numbers
  uint8_t specificFlags;
  uint64_t granularity;
  uint64_t rangeMax;
  uint64_t length;
};

struct HotPlugControllerRun {
  std::string controllerPath;  // text form
  bool busPathSame = false;    // the bus path is the controller's
  EFI_STATUS initStatus = EFI_NOT_STARTED;
  bool eventSignalled = false;
  UINT16 initState = 0;
  EFI_STATUS paddingStatus = EFI_NOT_STARTED;
  UINT16 paddingState = 0;
  UINT32 paddingAttributes = 0;
  size_t paddingBufferBytes = 0;
  bool endTagFound = false;
  std::vector<PaddingDescriptor> descriptors;
};

struct HotPlugRun {
  bool protocolFound = false;
  EFI_STATUS listStatus = EFI_NOT_STARTED;
  std::vector<HotPlugControllerRun> controllers;
};

class HotPlugBoard : public BoardComponent {
 public:
  const char* Name() const override { return "pci-hot-plug"; }
  int Order() const override { return 61; }
  void Install(Platform& platform, const Settings& settings) override;
  void LateBoot(Platform& platform) override;

  const std::optional<HotPlugRun>& Run() const { return run_; }

  // Reads a padding buffer as a bus driver would: descriptors up to the end tag, within `size`.
  static std::vector<PaddingDescriptor> ParsePadding(const uint8_t* buffer, size_t size, bool* endTagFound);

 private:
  std::optional<HotPlugRun> run_;
};

}  // namespace fwp
