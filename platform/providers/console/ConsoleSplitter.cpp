/*
 * Fans one text output protocol out to several consoles and merges several text inputs into one.
 * Calls enter through static functions that find the owning object from This, drop the consoles
 * whose protocol has left its handle, and then call the members. New consoles arrive through a
 * protocol notification whose callback scans all handles again, so Attach has to ignore those it
 * already holds. The output side also keeps a mode structure of its own, refreshed from one chosen
 * member after each ForEach.
 */
#include "platform/providers/console/ConsoleSplitter.h"

#include <algorithm>

#include "platform/core/Platform.h"

namespace fwp {
namespace {

// The worse of two results: an error over a warning over success; the first error stays.
EFI_STATUS Worse(EFI_STATUS sofar, EFI_STATUS next) {
  // The order of the tests matters: a warning followed by an error gives the error, while a
  // warning followed by success or another warning stays.
  if (EFI_ERROR(sofar)) return sofar;
  if (EFI_ERROR(next)) return next;
  return sofar != EFI_SUCCESS ? sofar : next;
}

// Whether `handle` still carries `interface` for `guid`.
bool StillThere(ProtocolDatabase& db, EFI_HANDLE handle, const EFI_GUID& guid, const void* interface) {
  VOID* now = nullptr;
  // Comparing the pointer matters as well: if a handle carries a new interface for the same GUID,
  // the remembered one is stale and counts as gone.
  return !EFI_ERROR(db.HandleProtocol(handle, &guid, &now)) && now == interface;
}

// Signals `notify` whenever a handle gets `guid`: how a splitter learns of new consoles.
EFI_STATUS NotifyOnInstall(Platform& platform, const EFI_GUID& guid, EFI_EVENT_NOTIFY onInstall, VOID* context,
                           EFI_EVENT* notify, VOID** registration) {
  // The event comes first because the registration needs it. If registering fails, *notify stays
  // set, and the splitter's destructor closes the event.
  EFI_STATUS status = platform.Events().CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onInstall, context, notify);
  if (EFI_ERROR(status)) return status;
  return platform.Protocols().RegisterProtocolNotify(&guid, *notify, registration);
}

// Calls `attach` with every handle that has `guid`, except the ignored ones, and its interface.
template <typename Interface, typename Attach>
void ForEachHandleWith(ProtocolDatabase& db, const EFI_GUID& guid, const std::set<EFI_HANDLE>& ignored,
                       Attach attach) {
  for (EFI_HANDLE h : db.HandlesWith(guid)) {
    if (ignored.count(h) != 0) continue;
    VOID* interface = nullptr;
    if (EFI_ERROR(db.HandleProtocol(h, &guid, &interface)) || interface == nullptr) continue;
    attach(h, static_cast<Interface*>(interface));
  }
}

}  // namespace

// ---- text output ----

TextOutSplitter::TextOutSplitter(Platform& platform) : platform_(platform) {
  // The protocol points at mode_ and the record at this object, so the object must stay at one
  // address while callers hold the protocol.
  record_.protocol = {Reset, OutputString, TestString, QueryMode, SetMode, SetAttribute, ClearScreen,
                      SetCursorPosition, EnableCursor, &mode_};
  record_.owner = this;
}

TextOutSplitter::~TextOutSplitter() {
  // The splitter may outlive the platform, and then platform_ must not be used.
  if (notify_ != nullptr && Platform::Exists()) platform_.Events().CloseEvent(notify_);
}

void TextOutSplitter::Attach(EFI_HANDLE handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out) {
  // Taking in its own protocol would make each forwarded call recurse without end.
  if (out == nullptr || out == Protocol()) return;
  for (const Member& m : members_) {
    if (m.out == out) return;
  }
  // Joining sends the console nothing: it keeps the screen its driver left.
  members_.push_back({handle, out});
  MirrorMode();
}

EFI_STATUS TextOutSplitter::Follow(std::set<EFI_HANDLE> ignored) {
  // Stored before registering, because the callback reads it. The scan comes after the
  // registration, so handles that already have a text output join too and none slips in between;
  // Attach drops the doubles.
  ignored_ = std::move(ignored);
  EFI_STATUS status = NotifyOnInstall(platform_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, OnInstall, this, &notify_, &registration_);
  if (EFI_ERROR(status)) return status;
  TakeNewHandles();
  return EFI_SUCCESS;
}

void EFIAPI TextOutSplitter::OnInstall(EFI_EVENT, VOID* context) { static_cast<TextOutSplitter*>(context)->TakeNewHandles(); }

void TextOutSplitter::TakeNewHandles() {
  ForEachHandleWith<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(platform_.Protocols(), EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, ignored_,
                        [this](EFI_HANDLE h, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* interface) { Attach(h, interface); });
}

void TextOutSplitter::DropDeparted() {
  ProtocolDatabase& db = platform_.Protocols();
  // Erasing keeps the order of the remaining members, on which MirrorMode's choice depends.
  std::erase_if(members_, [&](const Member& m) {
    return m.handle != nullptr && !StillThere(db, m.handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, m.out);
  });
}

std::vector<TextOutSplitter::Member> TextOutSplitter::Members() {
  DropDeparted();
  return members_;
}

// The cursor and attribute shown are those of the first device console (a screen), else of
// the first console of all.
void TextOutSplitter::MirrorMode() {
  const Member* shown = nullptr;
  for (const Member& m : members_) {
    if (m.handle != nullptr) {
      shown = &m;
      break;
    }
  }
  if (shown == nullptr && !members_.empty()) shown = &members_.front();
  // With no console, or one without a Mode, the last mirrored values stay.
  if (shown == nullptr || shown->out->Mode == nullptr) return;
  const EFI_SIMPLE_TEXT_OUTPUT_MODE& m = *shown->out->Mode;
  mode_.Mode = m.Mode;
  mode_.Attribute = m.Attribute;
  mode_.CursorColumn = m.CursorColumn;
  mode_.CursorRow = m.CursorRow;
  mode_.CursorVisible = m.CursorVisible;
}

// Works on a copy, so the loop stays valid when a call changes members_; a console that joins
// meanwhile gets its first call next time. An error does not stop the loop: the other consoles are
// still called. The mode is mirrored last because the calls may have moved the cursor. With no
// consoles the result is EFI_SUCCESS.
template <typename Call>
EFI_STATUS TextOutSplitter::ForEach(Call call) {
  DropDeparted();
  std::vector<Member> now = members_;  // a call may start or stop consoles
  EFI_STATUS result = EFI_SUCCESS;
  for (const Member& m : now) result = Worse(result, call(m.out));
  MirrorMode();
  return result;
}

EFI_STATUS EFIAPI TextOutSplitter::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN extended) {
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->Reset(o, extended); });
}
EFI_STATUS EFIAPI TextOutSplitter::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->OutputString(o, s); });
}
EFI_STATUS EFIAPI TextOutSplitter::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  if (s == nullptr) return EFI_INVALID_PARAMETER;
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->TestString(o, s); });
}
// A mode exists when every console has it with the same geometry.
EFI_STATUS EFIAPI TextOutSplitter::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns,
                                             UINTN* rows) {
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  TextOutSplitter* self = From(This);
  self->DropDeparted();
  UINTN c = 0, r = 0;
  bool first = true;
  for (const Member& m : self->members_) {
    UINTN mc = 0, mr = 0;
    // Each console is compared with the one before it: 80x25 followed by 100x31 ends here as
    // unsupported. The caller's outputs are written only after all agree.
    if (EFI_ERROR(m.out->QueryMode(m.out, mode, &mc, &mr))) return EFI_UNSUPPORTED;
    if (!first && (mc != c || mr != r)) return EFI_UNSUPPORTED;
    c = mc;
    r = mr;
    first = false;
  }
  // Still true only when there are no consoles, so no mode exists.
  if (first) return EFI_UNSUPPORTED;
  *columns = c;
  *rows = r;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI TextOutSplitter::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode) {
  UINTN c = 0, r = 0;
  // Asked beforehand so that no console switches unless all of them have the mode; the geometry
  // itself is not needed.
  if (EFI_ERROR(QueryMode(This, mode, &c, &r))) return EFI_UNSUPPORTED;
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->SetMode(o, mode); });
}
EFI_STATUS EFIAPI TextOutSplitter::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute) {
  TextOutSplitter* self = From(This);
  EFI_STATUS status = self->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->SetAttribute(o, attribute); });
  // Set after ForEach has mirrored the mode, so the requested value also shows when there is no
  // console Mode to copy from. After an error the mirrored value stands.
  if (!EFI_ERROR(status)) self->mode_.Attribute = static_cast<INT32>(attribute);
  return status;
}
EFI_STATUS EFIAPI TextOutSplitter::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->ClearScreen(o); });
}
EFI_STATUS EFIAPI TextOutSplitter::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row) {
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->SetCursorPosition(o, column, row); });
}
EFI_STATUS EFIAPI TextOutSplitter::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible) {
  return From(This)->ForEach([&](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* o) { return o->EnableCursor(o, visible); });
}

// ---- text input ----

TextInMerger::TextInMerger(Platform& platform) : platform_(platform) {
  // WaitForKey stays null until Initialize creates the event.
  record_.protocol = {Reset, ReadKeyStroke, nullptr};
  record_.owner = this;
}

TextInMerger::~TextInMerger() {
  if (!Platform::Exists()) return;
  if (notify_ != nullptr) platform_.Events().CloseEvent(notify_);
  if (record_.protocol.WaitForKey != nullptr) platform_.Events().CloseEvent(record_.protocol.WaitForKey);
}

// At TPL_CALLBACK, so that the consoles' own WaitForKey notifications (TPL_NOTIFY) can run
// inside its check.
EFI_STATUS TextInMerger::Initialize() {
  return platform_.Events().CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, OnWait, this, &record_.protocol.WaitForKey);
}

void TextInMerger::Attach(EFI_HANDLE handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in) {
  if (in == nullptr || in == Protocol()) return;
  for (const Member& m : members_) {
    if (m.in == in) return;
  }
  // The order of joining is also the order in which ReadKeyStroke asks for keys.
  members_.push_back({handle, in});
}

EFI_STATUS TextInMerger::Follow(std::set<EFI_HANDLE> ignored) {
  // Same order as in TextOutSplitter::Follow: the ignored handles, the registration, then a scan
  // for consoles already present.
  ignored_ = std::move(ignored);
  EFI_STATUS status = NotifyOnInstall(platform_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, OnInstall, this, &notify_, &registration_);
  if (EFI_ERROR(status)) return status;
  TakeNewHandles();
  return EFI_SUCCESS;
}

void EFIAPI TextInMerger::OnInstall(EFI_EVENT, VOID* context) { static_cast<TextInMerger*>(context)->TakeNewHandles(); }

void TextInMerger::TakeNewHandles() {
  ForEachHandleWith<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>(platform_.Protocols(), EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, ignored_,
                        [this](EFI_HANDLE h, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* interface) { Attach(h, interface); });
}

void TextInMerger::DropDeparted() {
  ProtocolDatabase& db = platform_.Protocols();
  std::erase_if(members_, [&](const Member& m) {
    return m.handle != nullptr && !StillThere(db, m.handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, m.in);
  });
}

std::vector<TextInMerger::Member> TextInMerger::Members() {
  DropDeparted();
  return members_;
}

// Checked by WaitForEvent and CheckEvent: signalled when any console's own WaitForKey is.
void EFIAPI TextInMerger::OnWait(EFI_EVENT event, VOID* context) {
  auto* self = static_cast<TextInMerger*>(context);
  // Stopped consoles go first, so that their WaitForKey events are not checked.
  self->DropDeparted();
  for (const Member& m : self->members_) {
    // One ready console is enough. If none is ready, `event` stays unsignalled and a waiting
    // caller goes on waiting.
    if (m.in->WaitForKey != nullptr && self->platform_.Events().CheckEvent(m.in->WaitForKey) == EFI_SUCCESS) {
      self->platform_.Events().SignalEvent(event);
      return;
    }
  }
}

EFI_STATUS EFIAPI TextInMerger::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN extended) {
  TextInMerger* self = From(This);
  self->DropDeparted();
  EFI_STATUS result = EFI_SUCCESS;
  // The loop runs over a copy that lives until it ends, so members_ may change during a call.
  // Later consoles are reset even after one fails.
  for (const Member& m : std::vector<Member>(self->members_)) result = Worse(result, m.in->Reset(m.in, extended));
  return result;
}

// The first console, in the order they joined, that has a key gives it.
EFI_STATUS EFIAPI TextInMerger::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key) {
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  TextInMerger* self = From(This);
  self->DropDeparted();
  for (const Member& m : std::vector<Member>(self->members_)) {
    // Any other result, a device error included, moves on to the next console, and the caller sees
    // EFI_NOT_READY if none delivers. When two consoles have keys, one call takes only the first
    // one's; the other keeps its key for a later call.
    if (m.in->ReadKeyStroke(m.in, key) == EFI_SUCCESS) return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

}  // namespace fwp
