/*
 * Decides whether an allocation or named service call should fail, by counting calls against
 * windows set beforehand.
 */
#include "platform/core/Faults.h"

namespace fwp {

// The window is absolute: with 5 seen, nth 1 gives first 6, the index the next allocation takes.
void FaultInjector::FailPoolAllocation(uint32_t nth, uint32_t count) { pool_ = {poolSeen_ + nth, count}; }
void FaultInjector::FailPageAllocation(uint32_t nth, uint32_t count) { page_ = {pageSeen_ + nth, count}; }

void FaultInjector::FailService(const std::string& name, EFI_STATUS status, uint32_t count, uint32_t skip) {
  services_[name] = {status, count, skip};
}

void FaultInjector::Clear() {
  pool_ = {};
  page_ = {};
  services_.clear();
}

bool FaultInjector::TakePoolFault() { return InWindow(pool_, ++poolSeen_); }
bool FaultInjector::TakePageFault() { return InWindow(page_, ++pageSeen_); }

std::optional<EFI_STATUS> FaultInjector::TakeServiceFault(const char* name) {
  auto it = services_.find(name);
  if (it == services_.end()) return std::nullopt;
  ServiceFault& fault = it->second;
  if (fault.skip != 0) {
    --fault.skip;
    return std::nullopt;
  }
  EFI_STATUS status = fault.status;
  // A remaining of 0 short-circuits here, so that fault stays until Clear or a new FailService.
  if (fault.remaining != 0 && --fault.remaining == 0) services_.erase(it);
  return status;
}

}  // namespace fwp
