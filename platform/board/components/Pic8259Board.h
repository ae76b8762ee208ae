// The default machine's interrupt controllers: the cascaded 8259A pair and its edge/level
// registers, set from the "pic." settings:
//   pic.PowerOnMask   the IRQ mask the pair holds before any driver runs, IRQ n in bit n
//                     (default 0x0000, as after a reset)
// Late in boot, Pic8259ProbeBoard reads the driver's view through EFI_LEGACY_8259_PROTOCOL (the
// vectors, the two saved sets, every PCI function's interrupt line) and keeps it for the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

class Pic8259Board : public BoardComponent {
 public:
  const char* Name() const override { return "interrupt-controller"; }
  int Order() const override { return 20; }
  void Install(Platform& platform, const Settings& settings) override;
};

struct Legacy8259View {
  UINT8 irq0Vector = 0;
  UINT8 irq8Vector = 0;
  UINT16 legacyMask = 0, legacyEdgeLevel = 0, protectedMask = 0, protectedEdgeLevel = 0;
  struct Line {
    std::string device;  // the PCI function's device path as text
    EFI_STATUS status;
    UINT8 line;
  };
  std::vector<Line> lines;
};

class Pic8259ProbeBoard : public BoardComponent {
 public:
  const char* Name() const override { return "interrupt-controller-probe"; }
  // After the components that act on the machine, so the view is the one the boot left.
  int Order() const override { return 950; }
  void LateBoot(Platform& platform) override;

  // Null until LateBoot, and when no EFI_LEGACY_8259_PROTOCOL is installed.
  const std::optional<Legacy8259View>& View() const { return view_; }

 private:
  std::optional<Legacy8259View> view_;
};

}  // namespace fwp
