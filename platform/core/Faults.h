// Fault injection: make the Nth pool or page allocation fail, or a named service return a status,
// so that every "allocation fails" and "platform call fails" path of a driver can be tested.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "efi/Efi.h"

namespace fwp {

class FaultInjector {
 public:
  // The nth allocation from now (1 = the very next one) fails; `count` consecutive ones fail.
  void FailPoolAllocation(uint32_t nth, uint32_t count = 1);
  void FailPageAllocation(uint32_t nth, uint32_t count = 1);
  // The named boot, runtime or DXE service ("LocateProtocol", "AllocateMemorySpace", ...)
  // returns `status` on its next `count` calls (0 = every call from now on), after `skip` calls.
  void FailService(const std::string& name, EFI_STATUS status, uint32_t count = 1, uint32_t skip = 0);
  void Clear();

  // Called by the core on every pool or page allocation; true when this one must fail.
  bool TakePoolFault();
  bool TakePageFault();
  std::optional<EFI_STATUS> TakeServiceFault(const char* name);

  uint64_t PoolAllocationsSeen() const { return poolSeen_; }
  uint64_t PageAllocationsSeen() const { return pageSeen_; }

 private:
  struct Window {
    uint64_t first = 0;  // index (1-based, counted over all allocations) of the first failure
    uint64_t count = 0;
  };
  struct ServiceFault {
    EFI_STATUS status;
    uint32_t remaining;  // 0 = forever
    uint32_t skip;
  };
  static bool InWindow(const Window& w, uint64_t index) { return w.count != 0 && index >= w.first && index < w.first + w.count; }

  uint64_t poolSeen_ = 0;
  uint64_t pageSeen_ = 0;
  Window pool_;
  Window page_;
  std::map<std::string, ServiceFault> services_;
};

}  // namespace fwp
