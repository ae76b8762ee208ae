// A ConIn for tests: keys queued by the test are handed out in order; when they run out, the
// stop event is signalled, so the shell ends as it does when the user leaves.
#pragma once

#include <deque>
#include <string>

#include "platform/core/Platform.h"
#include "platform/shell/Keys.h"
#include "protocols/SimpleTextIn.h"

namespace fwp::shell::testing {

class ScriptedKeys {
 public:
  explicit ScriptedKeys(Platform& platform) : platform_(platform) {
    record_.self = this;
    record_.protocol.Reset = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) -> EFI_STATUS { return EFI_SUCCESS; };
    record_.protocol.ReadKeyStroke = ReadKeyStroke;
    platform.Events().CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, Notify, this, &record_.protocol.WaitForKey);
    platform.Events().CreateEvent(0, 0, nullptr, nullptr, &stop_);
    platform.SystemTable()->ConIn = &record_.protocol;
  }

  EFI_EVENT Stop() const { return stop_; }
  ScriptedKeys& Key(uint16_t scan, char16_t c = 0) {
    keys_.push_back({scan, c});
    return *this;
  }
  ScriptedKeys& Type(const std::u16string& text) {
    for (char16_t c : text) keys_.push_back({kScanNull, c});
    return *this;
  }
  // A line and Enter.
  ScriptedKeys& Line(const std::u16string& text) { return Type(text).Key(kScanNull, kCharCarriageReturn); }
  size_t Left() const { return keys_.size(); }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;
    ScriptedKeys* self;
  };
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
    ScriptedKeys* self = reinterpret_cast<Record*>(This)->self;
    if (self->keys_.empty()) return EFI_NOT_READY;
    *key = self->keys_.front();
    self->keys_.pop_front();
    return EFI_SUCCESS;
  }
  static VOID EFIAPI Notify(EFI_EVENT event, VOID* context) {
    auto* self = static_cast<ScriptedKeys*>(context);
    if (!self->keys_.empty()) self->platform_.Events().SignalEvent(event);
    else self->platform_.Events().SignalEvent(self->stop_);
  }

  Platform& platform_;
  Record record_{};
  EFI_EVENT stop_ = nullptr;
  std::deque<EFI_INPUT_KEY> keys_;
};

}  // namespace fwp::shell::testing
