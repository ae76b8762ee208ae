// The default machine's interrupt controllers: the cascaded 8259A pair and its edge/level
// registers, set from the "pic." settings:
//   pic.PowerOnMask   the IRQ mask the pair holds before any driver runs, IRQ n in bit n
//                     (default 0x0000, as after a reset)
#pragma once

#include "platform/board/Board.h"

namespace fwp {

class Pic8259Board : public BoardComponent {
 public:
  const char* Name() const override { return "interrupt-controller"; }
  int Order() const override { return 20; }
  void Install(Platform& platform, const Settings& settings) override;
};

}  // namespace fwp
