// The console splitters: text written to the splitter reaches the platform's log, the VGA
// console (on the hosted adapter) and a second simple output that joined when its protocol
// appeared; consoles whose driver stopped are dropped; modes are those all consoles share; the
// input merger gives the keys of every console behind it and its WaitForKey fires for any.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/TextConsole.h"
#include "platform/providers/console/ConsoleSplitter.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/providers/vga/VgaTextAccessProvider.h"
#include "platform/testing/FwTest.h"

namespace {

// A keyboard-like text input: keys from a queue, WaitForKey signalled while one is queued.
class FakeKeys {
 public:
  explicit FakeKeys(fwp::Platform& platform) : platform_(platform) {
    record_.protocol = {Reset, Read, nullptr};
    record_.owner = this;
    platform_.Events().CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, OnWait, this, &record_.protocol.WaitForKey);
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* Protocol() { return &record_.protocol; }
  void Type(char16_t c) { keys_.push_back({0, c}); }

 private:
  struct Record {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;
    FakeKeys* owner;
  };
  static FakeKeys* From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p) { return reinterpret_cast<Record*>(p)->owner; }
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p, BOOLEAN) {
    From(p)->keys_.clear();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* p, EFI_INPUT_KEY* key) {
    FakeKeys* self = From(p);
    if (self->keys_.empty()) return EFI_NOT_READY;
    *key = self->keys_.front();
    self->keys_.pop_front();
    return EFI_SUCCESS;
  }
  static void EFIAPI OnWait(EFI_EVENT event, VOID* context) {
    auto* self = static_cast<FakeKeys*>(context);
    if (!self->keys_.empty()) self->platform_.Events().SignalEvent(event);
  }
  fwp::Platform& platform_;
  Record record_;
  std::deque<EFI_INPUT_KEY> keys_;
};

class ConsoleSplitterTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    splitter_ = std::make_unique<fwp::TextOutSplitter>(platform());
    splitter_->Attach(nullptr, conOut().Protocol());
    ASSERT_EQ(splitter_->Follow({platform().SystemTable()->ConsoleOutHandle}), EFI_SUCCESS);
    out_ = splitter_->Protocol();
  }

  // The VGA console on the hosted adapter, started by connecting its controller.
  void StartVga() {
    adapter_ = &machine().Own<fwp::VgaAdapter>();
    adapter_->Attach(machine(), 2);
    fwp::PciIoDevice* controller = pci_.Add(0, 2, 0);
    ASSERT_NE(controller, nullptr);
    vgaHandle_ = controller->Handle();
    ASSERT_EQ(access_.InstallOn(vgaHandle_), EFI_SUCCESS);
    ASSERT_EQ(images().Run("VgaTextConsole").status, EFI_SUCCESS);
    ASSERT_EQ(platform().Protocols().ConnectController(vgaHandle_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  }

  // A second, simple output on a handle of its own.
  void AddSecondOutput() {
    second_ = std::make_unique<fwp::TextConsole>();
    ASSERT_EQ(platform().Protocols().Install(&secondHandle_, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, second_->Protocol()),
              EFI_SUCCESS);
  }

  EFI_STATUS Print(std::u16string s) { return out_->OutputString(out_, s.data()); }

  std::string VgaRow(uint32_t row) {
    std::string s;
    for (uint32_t c = 0; c < adapter_->Columns(); ++c) s.push_back(static_cast<char>(adapter_->Cell(c, row).character));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  std::unique_ptr<fwp::TextOutSplitter> splitter_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out_ = nullptr;
  fwp::VgaAdapter* adapter_ = nullptr;
  fwp::PciIoProvider pci_{platform()};
  fwp::VgaTextAccessProvider access_{platform(), 2};
  EFI_HANDLE vgaHandle_ = nullptr;
  std::unique_ptr<fwp::TextConsole> second_;
  EFI_HANDLE secondHandle_ = nullptr;
};

TEST_F(ConsoleSplitterTest, TextReachesEveryConsoleThatJoinedWhenItsProtocolAppeared) {
  ASSERT_EQ(Print(u"before "), EFI_SUCCESS);
  StartVga();
  AddSecondOutput();
  ASSERT_EQ(splitter_->Members().size(), 3u);
  ASSERT_EQ(Print(u"on both screens\r\nline two"), EFI_SUCCESS);

  EXPECT_EQ(conOut().Utf8(), "before on both screens\r\nline two");
  EXPECT_EQ(second_->Utf8(), "on both screens\r\nline two");
  EXPECT_EQ(VgaRow(0), "on both screens");
  EXPECT_EQ(VgaRow(1), "line two");
  // The cursor shown is the screen's.
  EXPECT_EQ(out_->Mode->CursorColumn, 8);
  EXPECT_EQ(out_->Mode->CursorRow, 1);

  ASSERT_EQ(out_->SetAttribute(out_, 0x1E), EFI_SUCCESS);
  ASSERT_EQ(out_->ClearScreen(out_), EFI_SUCCESS);
  EXPECT_EQ(adapter_->Cell(40, 12), (fwp::VgaCell{0x20, 0x1E}));
  EXPECT_EQ(out_->Mode->Attribute, 0x1E);
}

TEST_F(ConsoleSplitterTest, AConsoleWhoseDriverStoppedIsDropped) {
  StartVga();
  AddSecondOutput();
  ASSERT_EQ(platform().Protocols().DisconnectController(vgaHandle_, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Print(u"after"), EFI_SUCCESS);
  EXPECT_EQ(splitter_->Members().size(), 2u);
  EXPECT_EQ(second_->Utf8(), "after");
  EXPECT_EQ(VgaRow(0), "") << "the stopped console got nothing";
  // And it joins again when it is started again.
  ASSERT_EQ(platform().Protocols().ConnectController(vgaHandle_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Print(u"back"), EFI_SUCCESS);
  EXPECT_EQ(VgaRow(0), "back");
}

TEST_F(ConsoleSplitterTest, ModesAreThoseEveryConsoleHasAndErrorsAreReturned) {
  StartVga();
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(out_->QueryMode(out_, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  // The VGA console has 80x50 but the platform's log has not.
  EXPECT_EQ(out_->QueryMode(out_, 1, &columns, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out_->SetMode(out_, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(adapter_->Rows(), 25u);
  // A string one console cannot show is refused; printing it still reaches every console.
  std::u16string tab = u"a\tb";
  EXPECT_EQ(out_->TestString(out_, tab.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(out_->SetCursorPosition(out_, 80, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Print(u"ok"), EFI_SUCCESS);
  EXPECT_EQ(VgaRow(0), "ok");
}

TEST_F(ConsoleSplitterTest, IgnoredHandlesNeverJoin) {
  fwp::TextOutSplitter other(platform());
  EFI_HANDLE otherHandle = nullptr;
  ASSERT_EQ(platform().Protocols().Install(&otherHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, other.Protocol()),
            EFI_SUCCESS);
  ASSERT_EQ(other.Follow({otherHandle, platform().SystemTable()->ConsoleOutHandle}), EFI_SUCCESS);
  AddSecondOutput();
  auto members = other.Members();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].handle, secondHandle_);
  // The first splitter took the second splitter's handle as a console too; the second did not
  // take itself or the platform's log.
  EXPECT_EQ(splitter_->Members().size(), 3u);
}

TEST_F(ConsoleSplitterTest, TheInputMergerGivesTheKeysOfEveryConsoleAndWaitsForAny) {
  fwp::TextInMerger merger(platform());
  ASSERT_EQ(merger.Initialize(), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = merger.Protocol();
  ASSERT_EQ(merger.Follow({}), EFI_SUCCESS);
  FakeKeys first(platform()), second(platform());
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  ASSERT_EQ(platform().Protocols().Install(&h1, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, first.Protocol()), EFI_SUCCESS);
  ASSERT_EQ(platform().Protocols().Install(&h2, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, second.Protocol()), EFI_SUCCESS);
  ASSERT_EQ(merger.Members().size(), 2u);

  EFI_INPUT_KEY key{};
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_NOT_READY);

  second.Type(u'b');
  EXPECT_EQ(bs()->CheckEvent(in->WaitForKey), EFI_SUCCESS) << "a key on the second console wakes ConIn";
  UINTN index = 99;
  EXPECT_EQ(bs()->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'b');

  first.Type(u'1');
  second.Type(u'2');
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'1');
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'2');
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);

  // A console that leaves is no longer read.
  first.Type(u'x');
  ASSERT_EQ(platform().Protocols().Uninstall(h1, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, first.Protocol()), EFI_SUCCESS);
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_EQ(merger.Members().size(), 1u);
  EXPECT_EQ(in->ReadKeyStroke(in, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
