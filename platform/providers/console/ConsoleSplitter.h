// The platform's console splitters: one text output that writes to every console behind it
// (the system table's ConOut and StdErr), and one text input that merges the keys of every
// console behind it (ConIn), with a WaitForKey that fires when any of them has a key.
//
// Consoles join by handle: Attach adds one, and Follow makes a splitter take every handle that
// gets the console's protocol later (a protocol notification), so that the consoles drivers
// start when controllers are connected join on their own. A console whose protocol has left its
// handle (its driver was stopped) is dropped before the next call. Splitters forward calls; they
// keep no text of their own.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"

namespace fwp {

class Platform;

class TextOutSplitter {
 public:
  struct Member {
    EFI_HANDLE handle;  // null: a fixed console of the platform, never dropped
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out;
  };

  explicit TextOutSplitter(Platform& platform);
  ~TextOutSplitter();
  TextOutSplitter(const TextOutSplitter&) = delete;
  TextOutSplitter& operator=(const TextOutSplitter&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &record_.protocol; }
  // Adds a console (once); `handle` null for one the platform keeps for good.
  void Attach(EFI_HANDLE handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out);
  // From now on every handle that gets a text output joins, except those in `ignored`.
  EFI_STATUS Follow(std::set<EFI_HANDLE> ignored);
  // The consoles behind the splitter now.
  std::vector<Member> Members();

 private:
  struct Record {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;  // first: This is the record
    TextOutSplitter* owner;
  };
  static TextOutSplitter* From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return reinterpret_cast<Record*>(This)->owner; }
  static void EFIAPI OnInstall(EFI_EVENT event, VOID* context);
  void TakeNewHandles();
  void DropDeparted();
  void MirrorMode();
  // Calls `call` on every console; the result is the first error, else the first warning.
  template <typename Call>
  EFI_STATUS ForEach(Call call);

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN extended);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns, UINTN* rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible);

  Platform& platform_;
  Record record_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode_{1, 0, 0x07, 0, 0, 1};
  std::vector<Member> members_;
  std::set<EFI_HANDLE> ignored_;
  EFI_EVENT notify_ = nullptr;
  VOID* registration_ = nullptr;
};

class TextInMerger {
 public:
  struct Member {
    EFI_HANDLE handle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in;
  };

  explicit TextInMerger(Platform& platform);
  ~TextInMerger();
  TextInMerger(const TextInMerger&) = delete;
  TextInMerger& operator=(const TextInMerger&) = delete;

  // Creates WaitForKey; the protocol is usable once this succeeded.
  EFI_STATUS Initialize();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return &record_.protocol; }
  void Attach(EFI_HANDLE handle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in);
  EFI_STATUS Follow(std::set<EFI_HANDLE> ignored);
  std::vector<Member> Members();

 private:
  struct Record {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;  // first: This is the record
    TextInMerger* owner;
  };
  static TextInMerger* From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) { return reinterpret_cast<Record*>(This)->owner; }
  static void EFIAPI OnInstall(EFI_EVENT event, VOID* context);
  static void EFIAPI OnWait(EFI_EVENT event, VOID* context);
  void TakeNewHandles();
  void DropDeparted();

  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN extended);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* key);

  Platform& platform_;
  Record record_;
  std::vector<Member> members_;
  std::set<EFI_HANDLE> ignored_;
  EFI_EVENT notify_ = nullptr;
  VOID* registration_ = nullptr;
};

}  // namespace fwp
