// Late in boot, a probe through the CPU I/O protocol: the two 8259 mask registers read with
// one-byte port reads, kept as data for the report with the port accesses they made.
#pragma once

#include <cstddef>
#include <optional>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

struct CpuIoProbe {
  EFI_STATUS status = EFI_SUCCESS;  // the first failure of the two reads, else success
  UINT8 masterMask = 0;             // port 0x21
  UINT8 slaveMask = 0;              // port 0xA1
  size_t portAccesses = 0;          // traced accesses the two reads made
};

class CpuIoBoard : public BoardComponent {
 public:
  const char* Name() const override { return "cpu-io"; }
  // After the components that act on the machine, so the masks are those the boot left.
  int Order() const override { return 950; }
  void LateBoot(Platform& platform) override;

  const std::optional<CpuIoProbe>& Probe() const { return probe_; }

 private:
  std::optional<CpuIoProbe> probe_;
};

}  // namespace fwp
