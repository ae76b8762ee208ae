/*
 * Reads both mask registers through the first handle that carries the protocol and counts accesses
 * as the growth of the hardware trace. If no interface is found, probe_ stays empty.
 */
#include "platform/board/components/CpuIoBoard.h"

#include "platform/core/Platform.h"
#include "protocols/CpuIo.h"

namespace fwp {

void CpuIoBoard::LateBoot(Platform& platform) {
  std::vector<EFI_HANDLE> handles = platform.Protocols().HandlesWith(EFI_CPU_IO_PROTOCOL_GUID);
  if (handles.empty()) return;
  VOID* found = nullptr;
  platform.Protocols().HandleProtocol(handles[0], &EFI_CPU_IO_PROTOCOL_GUID, &found);
  auto* cpuIo = static_cast<EFI_CPU_IO_PROTOCOL*>(found);
  if (cpuIo == nullptr) return;
  CpuIoProbe& probe = probe_.emplace();
  const size_t before = platform.Hardware().Trace().size();
  EFI_STATUS master = cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint8, 0x21, 1, &probe.masterMask);
  EFI_STATUS slave = cpuIo->Io.Read(cpuIo, EfiCpuIoWidthUint8, 0xA1, 1, &probe.slaveMask);
  // Both reads have run by now, so a failed master read hides the slave's status but not its mask.
  probe.status = EFI_ERROR(master) ? master : slave;
  probe.portAccesses = platform.Hardware().Trace().size() - before;
}

FW_BOARD_COMPONENT(CpuIoBoard)

}  // namespace fwp
