/*
 * Keeps a table of events, a current priority level and timers on a virtual clock. Signalling
 * marks a record and, when it has a signal notification, puts it in the queue of its level;
 * DispatchAbove then runs whatever lies above the level it is given. Timers join the same path:
 * Advance moves the clock from deadline to deadline and signals each timer it reaches. Handles are
 * the addresses of the records in events_, which is why closing only flags a record.
 */
#include "platform/core/Events.h"

namespace fwp {

EventManager::EventManager() = default;
EventManager::~EventManager() = default;

// The handle is compared with known record addresses and not dereferenced, so an unknown or closed
// one simply yields null.
EventRecord* EventManager::Lookup(EFI_EVENT event) const {
  for (auto& e : events_) {
    if (e.get() == event && !e->closed) return e.get();
  }
  return nullptr;
}

size_t EventManager::OpenEventCount() const {
  size_t n = 0;
  for (auto& e : events_) n += e->closed ? 0 : 1;
  return n;
}

size_t EventManager::ArmedTimerCount() const {
  size_t n = 0;
  for (auto& e : events_) n += (!e->closed && e->armed) ? 1 : 0;
  return n;
}

EFI_TPL EventManager::RaiseTPL(EFI_TPL newTpl) {
  EFI_TPL old = currentTpl_;
  // A request at or below the current level changes nothing, and the caller still gets the old
  // level to restore.
  if (newTpl > old) currentTpl_ = newTpl > TPL_HIGH_LEVEL ? TPL_HIGH_LEVEL : newTpl;
  return old;
}

void EventManager::RestoreTPL(EFI_TPL oldTpl) {
  if (oldTpl > TPL_HIGH_LEVEL) oldTpl = TPL_HIGH_LEVEL;
  // Pending work above the target runs before the level drops; DispatchAbove sets currentTpl_
  // itself for each notification.
  DispatchAbove(oldTpl);
  currentTpl_ = oldTpl;
}

// Runs every queued notification whose level is above `level`, highest first; each runs at its
// own level, and may queue more.
void EventManager::DispatchAbove(EFI_TPL level) {
  for (;;) {
    EFI_TPL top = 0;
    // The scan restarts at the top after each notification, because the last one may have queued
    // something at a higher level.
    for (EFI_TPL t = TPL_HIGH_LEVEL; t > level; --t) {
      if (!pending_[t].empty()) {
        top = t;
        break;
      }
    }
    if (top == 0) return;
    EFI_TPL saved = currentTpl_;
    currentTpl_ = top;
    EventRecord* e = pending_[top].front();
    pending_[top].pop_front();
    // Both flags are cleared before the call so that the notification can signal its own event and
    // be queued again.
    e->queued = false;
    if ((e->type & EVT_NOTIFY_SIGNAL) != 0) e->signaled = false;
    ++e->notifyCount;
    e->notify(e, e->context);
    currentTpl_ = saved;
  }
}

void EventManager::Queue(EventRecord* e) {
  // An event sits in the queues at most once; CloseEvent relies on this when it stops at the first
  // match.
  if (e->queued || e->closed) return;
  e->queued = true;
  pending_[e->notifyTpl].push_back(e);
}

EFI_STATUS EventManager::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                     EFI_EVENT* event) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  constexpr UINT32 known = EVT_TIMER | EVT_RUNTIME | EVT_RUNTIME_CONTEXT | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                           EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if ((type & ~known) != 0) return EFI_INVALID_PARAMETER;
  bool wait = (type & EVT_NOTIFY_WAIT) != 0;
  bool signal = (type & EVT_NOTIFY_SIGNAL) != 0;
  if (wait && signal) return EFI_INVALID_PARAMETER;
  if (wait || signal) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    // notifyTpl later indexes pending_. Events without a notification skip this check because they
    // are never queued.
    if (notifyTpl != TPL_APPLICATION && notifyTpl != TPL_CALLBACK && notifyTpl != TPL_NOTIFY) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto record = std::make_unique<EventRecord>();
  record->type = type;
  record->notifyTpl = notifyTpl;
  record->notify = (wait || signal) ? notify : nullptr;
  record->context = context;
  *event = record.get();
  events_.push_back(std::move(record));
  return EFI_SUCCESS;
}

void EventManager::Signal(EventRecord* e) {
  // Signals coalesce: two signals before the notification runs cause one run.
  if (e->signaled) return;
  e->signaled = true;
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) Queue(e);
}

EFI_STATUS EventManager::SignalEvent(EFI_EVENT event) {
  EventRecord* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  Signal(e);
  DispatchAbove(currentTpl_);
  return EFI_SUCCESS;
}

void EventManager::SignalAllOfType(UINT32 type) {
  // This loop only queues. Notifications wait until it ends, since one that creates an event could
  // reallocate events_ under the iteration.
  for (auto& e : events_) {
    if (!e->closed && e->type == type) Signal(e.get());
  }
  DispatchAbove(currentTpl_);
}

EFI_STATUS EventManager::CheckEvent(EFI_EVENT event) {
  EventRecord* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  // A wait notification gets its chance to signal the event here, but runs now only if its level
  // is above the current one.
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT) != 0) {
    Queue(e);
    DispatchAbove(currentTpl_);
  }
  if (e->signaled) {
    // A successful check consumes the signal, so the next check starts afresh.
    e->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventManager::WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (currentTpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_STATUS status = CheckEvent(events[i]);
      // An invalid handle ends the wait too, and index then tells which entry was at fault.
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    if (idleHook_ && idleHook_()) continue;
    EventRecord* next = NextTimerDue(UINT64_MAX);
    // Nothing can ever become ready: real firmware would hang here; the hosted one says so.
    if (next == nullptr) return EFI_NOT_READY;
    // The timer need not belong to a waited event; its notification may signal one, so the loop
    // checks them all again.
    Advance(next->deadline > now_ ? next->deadline - now_ : 0);
  }
}

EFI_STATUS EventManager::CloseEvent(EFI_EVENT event) {
  EventRecord* e = Lookup(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // The record stays allocated, so an event may close itself from inside its own notification.
  e->closed = true;
  e->armed = false;
  if (e->queued) {
    auto& q = pending_[e->notifyTpl];
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (*it == e) {
        q.erase(it);
        break;
      }
    }
    e->queued = false;
  }
  if (closeHook_) closeHook_(event);
  return EFI_SUCCESS;
}

EFI_STATUS EventManager::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  EventRecord* e = Lookup(event);
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  e->armed = false;
  if (type == TimerCancel) return EFI_SUCCESS;
  e->armed = true;
  // Timers with equal deadlines fire in the order they were set.
  e->armOrder = ++armCounter_;
  if (type == TimerPeriodic) {
    e->period = triggerTime == 0 ? kPeriodicMinimum : triggerTime;
    e->deadline = now_ + e->period;
  } else {
    e->period = 0;
    // A zero delay becomes one unit: set at 500, the timer is due at 501.
    e->deadline = now_ + (triggerTime == 0 ? 1 : triggerTime);
  }
  return EFI_SUCCESS;
}

EventRecord* EventManager::NextTimerDue(uint64_t limit) const {
  EventRecord* best = nullptr;
  for (auto& e : events_) {
    if (e->closed || !e->armed || e->deadline > limit) continue;
    if (best == nullptr || e->deadline < best->deadline ||
        (e->deadline == best->deadline && e->armOrder < best->armOrder)) {
      best = e.get();
    }
  }
  return best;
}

void EventManager::Advance(uint64_t units) {
  uint64_t target = now_ + units;
  // With a period of 10 set at time 0, Advance(25) fires at 10 and 20, then leaves the clock at 25
  // and the deadline at 30.
  while (EventRecord* e = NextTimerDue(target)) {
    now_ = e->deadline;
    if (e->period != 0) {
      // The next deadline is set before dispatch, so a notification that cancels or resets the
      // timer has the last word.
      e->deadline += e->period;
    } else {
      e->armed = false;
    }
    Signal(e);
    DispatchAbove(currentTpl_);
  }
  now_ = target;
}

}  // namespace fwp
