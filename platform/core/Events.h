// Events, task priority levels and timers on a virtual clock.
//
// A notification runs when the TPL drops below its level, highest level first, in signal order
// within a level. Timers fire only when the virtual clock advances: by Stall, by WaitForEvent
// when nothing is ready, or by a test calling Advance.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "efi/Efi.h"

namespace fwp {

struct EventRecord {
  static constexpr uint32_t kMagic = 0x45564e54;  // "EVNT"
  uint32_t magic = kMagic;
  UINT32 type = 0;
  EFI_TPL notifyTpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID* context = nullptr;
  bool signaled = false;
  bool queued = false;
  bool closed = false;
  // timer
  bool armed = false;
  uint64_t deadline = 0;
  uint64_t period = 0;  // 0 = relative (one shot)
  uint64_t armOrder = 0;
  uint64_t notifyCount = 0;  // how many times its notification ran
};

class EventManager {
 public:
  EventManager();
  ~EventManager();

  EFI_TPL RaiseTPL(EFI_TPL newTpl);
  void RestoreTPL(EFI_TPL oldTpl);
  EFI_TPL CurrentTpl() const { return currentTpl_; }

  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, VOID* context, EFI_EVENT* event);
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);

  // Signals every open event of the given type (used for EVT_SIGNAL_EXIT_BOOT_SERVICES).
  void SignalAllOfType(UINT32 type);

  // The virtual clock, in 100 ns units.
  uint64_t Now() const { return now_; }
  void Advance(uint64_t units);
  void Stall(UINTN microseconds) { Advance(static_cast<uint64_t>(microseconds) * 10); }

  // Called by WaitForEvent when no event is ready; returns true when it may have made one ready
  // (for example by feeding console input). Without it, a wait advances to the next timer.
  void SetIdleHook(std::function<bool()> hook) { idleHook_ = std::move(hook); }
  // Called whenever an event is closed, so other parts (protocol notify) can forget it.
  void SetCloseHook(std::function<void(EFI_EVENT)> hook) { closeHook_ = std::move(hook); }

  EventRecord* Lookup(EFI_EVENT event) const;
  size_t OpenEventCount() const;
  size_t ArmedTimerCount() const;

  static constexpr uint64_t kPeriodicMinimum = 10000;  // 1 ms: a periodic timer of 0 ticks this often

 private:
  void Queue(EventRecord* e);
  void DispatchAbove(EFI_TPL level);
  void Signal(EventRecord* e);
  EventRecord* NextTimerDue(uint64_t limit) const;

  EFI_TPL currentTpl_ = TPL_APPLICATION;
  uint64_t now_ = 0;
  uint64_t armCounter_ = 0;
  std::vector<std::unique_ptr<EventRecord>> events_;  // closed ones stay, so handles are never reused
  std::deque<EventRecord*> pending_[TPL_HIGH_LEVEL + 1];
  std::function<bool()> idleHook_;
  std::function<void(EFI_EVENT)> closeHook_;
};

}  // namespace fwp
