// VgaTextConsole on the hosted VGA adapter: binding and its failures, the screen and the CRTC
// as the adapter holds them after each member, and the PCI I/O calls the console makes (through
// a recording PCI I/O placed in front of the platform's), which show that clearing and
// scrolling are fills and copies of two cells at a time.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/DevicePathUtil.h"
#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/StatusCodeSink.h"
#include "platform/providers/pci/PciIoProvider.h"
#include "platform/providers/vga/VgaTextAccessProvider.h"
#include "platform/testing/FwTest.h"
#include "protocols/DriverModel.h"
#include "protocols/PciIo.h"
#include "protocols/SimpleTextOut.h"
#include "protocols/VgaTextAccess.h"

namespace {

using fwp::Access;
using fwp::Dir;
using fwp::Space;
using fwp::VgaAdapter;
using fwp::VgaCell;

// Attach, the PCI I/O function and the device path in Build use this one number. They have to
// agree, or the console would be bound to a function other than the adapter's.
constexpr uint8_t kVgaDevice = 2;
constexpr uint64_t kBuffer = VgaAdapter::kTextBufferBase;
// The pass-through BAR makes PCI I/O take offsets as absolute addresses, which is why the expected
// calls below name kBuffer and ports 0x3D4 and 0x3D5 directly.
constexpr uint8_t kPassThrough = EFI_PCI_IO_PASS_THROUGH_BAR;

// One PCI I/O call the console made.
struct PciCall {
  enum Kind { MemWrite, IoWrite, CopyMem } kind;
  EFI_PCI_IO_PROTOCOL_WIDTH width;
  uint64_t offset;      // destination
  uint64_t source;      // CopyMem only
  UINTN count;
  uint32_t firstValue;  // the first element written (not for CopyMem)
  // Equality compares the unused fields too, so the recorders and the builders below both store 0
  // for source on writes, and 0 for firstValue on copies.
  bool operator==(const PciCall&) const = default;
};

// The count is in dwords, and a dword holds two cells: filling 80x25 is 2000 cells, so a count of
// 1000. The value carries the same cell in both halves.
PciCall Fill32(uint64_t offset, UINTN count, uint32_t value) {
  return {PciCall::MemWrite, EfiPciIoWidthFillUint32, offset, 0, count, value};
}
// The attribute is the high byte and the glyph the low one, so a white 'A' on black is 0x0F41.
PciCall Cell16(uint64_t offset, uint16_t value) { return {PciCall::MemWrite, EfiPciIoWidthUint16, offset, 0, 1, value}; }
PciCall Copy32(uint64_t to, uint64_t from, UINTN count) { return {PciCall::CopyMem, EfiPciIoWidthUint32, to, from, count, 0}; }
PciCall Port8(uint64_t port, uint8_t value) { return {PciCall::IoWrite, EfiPciIoWidthUint8, port, 0, 1, value}; }
// One register takes two port writes, the index first and then the data; since whole lists are
// compared, a swapped pair fails.
std::vector<PciCall> CrtcWrite(uint8_t index, uint8_t value) { return {Port8(0x3D4, index), Port8(0x3D5, value)}; }

// Flattens the parts in the order given, so a test can compare a complete call sequence, memory
// and port writes mixed, in one expectation.
std::vector<PciCall> Join(std::initializer_list<std::vector<PciCall>> parts) {
  std::vector<PciCall> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Fixture that puts the console on a simulated adapter with a recorder between them. Calls land in
// calls_ and are then forwarded, so a test can check both what the console asked for and what the
// adapter ended up holding. Start covers the usual case; binding tests call AddController and
// LoadDriver themselves to stop at an earlier point.
class VgaTextConsoleTest : public fwp::testing::PlatformTest {
 protected:
  // A PCI I/O that records the memory, port and copy calls and passes them to the platform's
  // PCI I/O of the adapter function.
  struct RecordingPciIo {
    // OwnerOf casts the protocol pointer straight to this struct, so nothing may be placed ahead
    // of this member.
    EFI_PCI_IO_PROTOCOL protocol;  // first
    VgaTextConsoleTest* owner;
  };

  // Two modes suit most tests. Those needing another count call NewAccess before AddController,
  // which installs whatever access_ points to at that moment.
  void SetUp() override { Build(2); }

  void Build(uint8_t modeCount) {
    adapter_ = &machine().Own<VgaAdapter>();
    adapter_->Attach(machine(), kVgaDevice);
    inner_ = std::make_unique<fwp::PciIoDevice>(platform(), 0, kVgaDevice, 0);
    NewAccess(modeCount);
    // The whole protocol is copied before three members are replaced; copying afterwards would put
    // the platform's functions back and nothing would be recorded.
    recording_.protocol = *inner_->Protocol();
    recording_.protocol.Mem.Write = RecordMemWrite;
    recording_.protocol.Io.Write = RecordIoWrite;
    recording_.protocol.CopyMem = RecordCopyMem;
    recording_.owner = this;
    path_ = fwp::DevicePathBuilder().PciRoot(0).Pci(kVgaDevice, 0).Build();
  }

  // A text access protocol for the next controller; earlier ones stay alive with their handles.
  void NewAccess(uint8_t modeCount) {
    // The vector holds pointers, so its growth does not move a provider that an earlier handle
    // still uses.
    providers_.push_back(std::make_unique<fwp::VgaTextAccessProvider>(platform(), modeCount));
    access_ = providers_.back().get();
  }

  // The controller: PCI I/O and its device path, then (when asked) the text access protocol.
  void AddController(bool pciIo = true, bool textAccess = true, bool devicePath = true) {
    // Tests that loop set controller_ to nullptr first, so that each pass installs on a new handle
    // instead of adding to the previous one.
    auto& db = platform().Protocols();
    std::vector<std::pair<const EFI_GUID*, VOID*>> protocols;
    if (pciIo) protocols.push_back({&EFI_PCI_IO_PROTOCOL_GUID, &recording_.protocol});
    if (devicePath) protocols.push_back({&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data()});
    // A handle exists only while some protocol is on it, so a controller with nothing to offer
    // gets a marker that the driver does not look for.
    if (!textAccess && protocols.empty()) protocols.push_back({&kMarkerGuid, nullptr});
    ASSERT_EQ(db.InstallMultiple(&controller_, protocols), EFI_SUCCESS);
    if (textAccess) {
      ASSERT_EQ(access_->InstallOn(controller_), EFI_SUCCESS);
    }
  }

  // Meant to run once per test: loops guard it with a check of binding_, since running the image
  // again would load a second driver.
  void LoadDriver() {
    ASSERT_EQ(images().Run("VgaTextConsole").status, EFI_SUCCESS);
    binding_ = Locate<EFI_DRIVER_BINDING_PROTOCOL>(EFI_DRIVER_BINDING_PROTOCOL_GUID);
    ASSERT_NE(binding_, nullptr);
  }

  // Controller, driver, connect; then the console, with the calls and trace cleared.
  void Start() {
    AddController();
    LoadDriver();
    ASSERT_EQ(platform().Protocols().ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
    con_ = TextOut();
    ASSERT_NE(con_, nullptr);
    // Binding itself clears the screen and programs the cursor. Dropping those calls here lets a
    // test compare calls_ with exactly what it triggers.
    calls_.clear();
    machine().ClearTrace();
  }

  // Null means the controller carries no console, which the binding tests use as their evidence
  // that Start failed or Stop succeeded.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* TextOut() {
    VOID* interface = nullptr;
    if (EFI_ERROR(platform().Protocols().HandleProtocol(controller_, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &interface))) {
      return nullptr;
    }
    return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(interface);
  }

  // OutputString takes a non-const pointer, hence the local copy; data() supplies the terminating
  // NUL the console's loop stops at.
  EFI_STATUS Print(const std::u16string& s) {
    std::u16string text = s;
    return con_->OutputString(con_, text.data());
  }

  // Whether any agent holds the text access protocol BY_DRIVER.
  bool TextAccessHeld() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    // A failed query counts as not held, so a false result also covers a handle without the
    // protocol.
    if (EFI_ERROR(bs()->OpenProtocolInformation(controller_, &VGA_TEXT_ACCESS_PROTOCOL_GUID, &entries, &count))) {
      return false;
    }
    bool held = false;
    for (UINTN i = 0; i < count; ++i) held = held || (entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    // The entry buffer is allocated for the caller, who has to free it.
    bs()->FreePool(entries);
    return held;
  }

  std::vector<fwp::StatusReport> ReportsOf(EFI_STATUS_CODE_VALUE value) {
    std::vector<fwp::StatusReport> found;
    for (const auto& r : statusCodes().Reports()) {
      if (r.value == value) found.push_back(r);
    }
    return found;
  }

  // Every cell of the screen the adapter shows is `cell`.
  ::testing::AssertionResult ScreenIs(VgaCell cell) {
    // The bounds come from the adapter, not from the console's Mode, so after a mode switch this
    // covers the rows the adapter really shows. Attributes are compared as well as characters.
    for (uint32_t row = 0; row < adapter_->Rows(); ++row) {
      for (uint32_t column = 0; column < adapter_->Columns(); ++column) {
        if (!(adapter_->Cell(column, row) == cell)) {
          return ::testing::AssertionFailure() << "cell " << column << "," << row << " is "
                                               << int(adapter_->Cell(column, row).character) << "/"
                                               << int(adapter_->Cell(column, row).attribute);
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Returns the raw character bytes without the trailing blanks, so an empty row gives "".
  // Attributes are ignored; tests that care about colour use Cell or ScreenIs.
  std::string RowText(uint32_t row) {
    std::string s;
    for (uint32_t c = 0; c < adapter_->Columns(); ++c) s.push_back(static_cast<char>(adapter_->Cell(c, row).character));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // Keeps the recorded order within one kind but loses the order between kinds; tests of the full
  // sequence compare calls_ itself.
  std::vector<PciCall> Calls(PciCall::Kind kind) const {
    std::vector<PciCall> found;
    for (const auto& c : calls_) {
      if (c.kind == kind) found.push_back(c);
    }
    return found;
  }

  static constexpr EFI_GUID kMarkerGuid = {0x5A1E0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

  VgaAdapter* adapter_ = nullptr;
  std::unique_ptr<fwp::PciIoDevice> inner_;
  std::vector<std::unique_ptr<fwp::VgaTextAccessProvider>> providers_;
  // Not owned: it points at the newest entry of providers_.
  fwp::VgaTextAccessProvider* access_ = nullptr;
  RecordingPciIo recording_{};
  // These bytes are installed as the device path interface itself, so the vector must stay
  // unchanged while a controller is using it.
  std::vector<uint8_t> path_;
  EFI_HANDLE controller_ = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* binding_ = nullptr;
  // Points into the driver's per-controller context, so it is of no use once the driver has been
  // stopped. Start sets it; tests that connect by hand set it themselves.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_ = nullptr;
  std::vector<PciCall> calls_;

 private:
  static VgaTextConsoleTest* OwnerOf(EFI_PCI_IO_PROTOCOL* This) { return reinterpret_cast<RecordingPciIo*>(This)->owner; }
  // Forwarded calls pass this protocol as This, not the recording copy, because the platform's
  // functions expect their own object.
  EFI_PCI_IO_PROTOCOL* Inner() { return inner_->Protocol(); }

  static EFI_STATUS EFIAPI RecordMemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                          UINT64 Offset, UINTN Count, VOID* Buffer) {
    VgaTextConsoleTest* t = OwnerOf(This);
    uint32_t first = 0;
    // A fill supplies a single element whatever its count, so just the first one is read. A 16-bit
    // cell fills the low half of the zeroed variable, so 0x0F41 is recorded as 0x00000F41.
    std::memcpy(&first, Buffer, Width == EfiPciIoWidthUint16 ? 2 : 4);
    EXPECT_EQ(Bar, kPassThrough);
    t->calls_.push_back({PciCall::MemWrite, Width, Offset, 0, Count, first});
    return t->Inner()->Mem.Write(t->Inner(), Width, Bar, Offset, Count, Buffer);
  }
  static EFI_STATUS EFIAPI RecordIoWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                         UINT64 Offset, UINTN Count, VOID* Buffer) {
    VgaTextConsoleTest* t = OwnerOf(This);
    EXPECT_EQ(Bar, kPassThrough);
    // Reads one byte, which fits the 8-bit port writes the console uses for the CRT controller.
    t->calls_.push_back({PciCall::IoWrite, Width, Offset, 0, Count, *static_cast<uint8_t*>(Buffer)});
    return t->Inner()->Io.Write(t->Inner(), Width, Bar, Offset, Count, Buffer);
  }
  static EFI_STATUS EFIAPI RecordCopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestBar,
                                         UINT64 Dest, UINT8 SrcBar, UINT64 Src, UINTN Count) {
    VgaTextConsoleTest* t = OwnerOf(This);
    EXPECT_EQ(DestBar, kPassThrough);
    EXPECT_EQ(SrcBar, kPassThrough);
    // Recorded before it is forwarded, like the writes, so calls_ shows the request even if the
    // platform were to refuse it.
    t->calls_.push_back({PciCall::CopyMem, Width, Dest, Src, Count, 0});
    return t->Inner()->CopyMem(t->Inner(), Width, DestBar, Dest, SrcBar, Src, Count);
  }
};

// ---- binding ----

TEST_F(VgaTextConsoleTest, SupportedNeedsBothPciIoAndTextAccess) {
  struct Case {
    bool pciIo, textAccess;
    EFI_STATUS expected;
  };
  // Of the four combinations, the first three lack at least one protocol. The device path is
  // present throughout, so it cannot be the cause of a refusal.
  for (const Case c : {Case{false, false, EFI_UNSUPPORTED}, Case{true, false, EFI_UNSUPPORTED},
                       Case{false, true, EFI_UNSUPPORTED}, Case{true, true, EFI_SUCCESS}}) {
    SCOPED_TRACE(::testing::Message() << "pci " << c.pciIo << " access " << c.textAccess);
    controller_ = nullptr;
    NewAccess(2);
    AddController(c.pciIo, c.textAccess);
    if (binding_ == nullptr) LoadDriver();
    EXPECT_EQ(binding_->Supported(binding_, controller_, nullptr), c.expected);
  }
}

TEST_F(VgaTextConsoleTest, StartLeavesAClearedWhiteOnBlackScreenWithTheCursorHomeAndVisible) {
  // Fills the buffer with a varying pattern (0, 7, 14 and so on), so a blank screen afterwards can
  // only come from the driver's own clear and not from a buffer that started out blank.
  for (size_t i = 0; i < adapter_->Buffer().size(); ++i) adapter_->Buffer()[i] = static_cast<uint8_t>(i * 7);
  AddController();
  LoadDriver();
  // Counted before connecting because the platform may have consoles of its own; the check below
  // is that exactly one is added.
  const size_t consolesBefore = platform().Protocols().HandlesWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID).size();
  ASSERT_EQ(platform().Protocols().ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  con_ = TextOut();
  ASSERT_NE(con_, nullptr);
  EXPECT_TRUE(ScreenIs({0x20, 0x0F}));
  const fwp::VgaCursor cursor = adapter_->Cursor();
  EXPECT_EQ(cursor.location, 0);
  EXPECT_TRUE(cursor.enabled);
  EXPECT_EQ(cursor.start, 0x0E);
  EXPECT_EQ(cursor.end, 0x0F);
  EXPECT_EQ(adapter_->Rows(), 25u);
  // Start brings the adapter to mode 0 with a single switch.
  EXPECT_EQ(access_->ModeSwitches(), std::vector<UINTN>{0});

  const EFI_SIMPLE_TEXT_OUTPUT_MODE& mode = *con_->Mode;
  EXPECT_EQ(mode.MaxMode, 2);
  EXPECT_EQ(mode.Mode, 0);
  EXPECT_EQ(mode.Attribute, 0x0F);
  EXPECT_EQ(mode.CursorColumn, 0);
  EXPECT_EQ(mode.CursorRow, 0);
  EXPECT_EQ(mode.CursorVisible, TRUE);
  EXPECT_TRUE(TextAccessHeld());

  // On the controller itself, no child; progress then reset, each with the controller's path.
  EXPECT_EQ(platform().Protocols().HandlesWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID).size(), consolesBefore + 1);
  for (EFI_STATUS_CODE_VALUE value : {0x01030004u, 0x01030001u}) {
    auto reports = ReportsOf(value);
    ASSERT_EQ(reports.size(), 1u) << std::hex << value;
    EXPECT_EQ(reports[0].type, EFI_PROGRESS_CODE);
    ASSERT_TRUE(reports[0].hasData);
    // The status code data opens with a 20-byte header: two 16-bit sizes and a 16-byte GUID. The
    // device path follows it, hence the offset of 20 in the comparison.
    ASSERT_GE(reports[0].data.size(), 20u + path_.size());
    EXPECT_TRUE(fwp::testing::SameBytes(path_, reports[0].data.data() + 20, reports[0].data.size() - 20));
  }
}

TEST_F(VgaTextConsoleTest, StartFailuresAreReturnedAndLeaveTheControllerAsFound) {
  struct Case {
    const char* name;
    uint8_t modeCount;
    std::function<void()> arrange;
    EFI_STATUS expected;
    bool errorReported;
  };
  // The three cases fail at successive points of Start: no usable mode, no memory for the context,
  // and no installation of the finished protocol. Only the first is expected to report an error
  // status code.
  const Case cases[] = {
      {"NoTextModes", 0, [] {}, EFI_UNSUPPORTED, true},
      {"ContextAllocationFails", 2,
       [this] {
         platform().Faults().FailService("AllocatePool", EFI_OUT_OF_RESOURCES, 1, 1);  // after the progress report
       },
       EFI_OUT_OF_RESOURCES, false},
      {"InstallationFails", 2,
       [this] {
         platform().Faults().FailService("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES);
       },
       EFI_OUT_OF_RESOURCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = nullptr;
    NewAccess(c.modeCount);
    AddController();
    if (binding_ == nullptr) LoadDriver();
    statusCodes().Clear();
    // Taken after the controller and driver are in place but before the fault is armed, so a
    // difference later can only come from the failed Start.
    auto before = Snapshot();
    c.arrange();
    EXPECT_EQ(binding_->Start(binding_, controller_, nullptr), c.expected);
    // A failed Start has to undo what it did: no console on the handle, the text access protocol
    // released, and the platform state equal to the snapshot.
    EXPECT_EQ(TextOut(), nullptr);
    EXPECT_FALSE(TextAccessHeld());
    EXPECT_EQ(Snapshot(), before);
    auto errors = ReportsOf(0x01030006);
    ASSERT_EQ(errors.size(), c.errorReported ? 1u : 0u);
    if (c.errorReported) {
      EXPECT_EQ(errors[0].type, EFI_ERROR_CODE | EFI_ERROR_MINOR);
    }
  }
}

TEST_F(VgaTextConsoleTest, StartWithoutADevicePathFailsBeforeAnything) {
  // The third argument leaves out the device path. The status reports carry that path, so the
  // driver needs it first, and the test expects no start report, no open protocol and no PCI I/O
  // call.
  AddController(true, true, false);
  LoadDriver();
  EXPECT_EQ(binding_->Start(binding_, controller_, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(ReportsOf(0x01030004).empty());
  EXPECT_FALSE(TextAccessHeld());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(VgaTextConsoleTest, StopRemovesTheConsoleAndFreesItButKeepsTheScreen) {
  AddController();
  LoadDriver();
  // Taken with the driver already loaded, so the comparison after disconnecting covers just what
  // binding added.
  auto before = Snapshot();
  ASSERT_EQ(platform().Protocols().ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  con_ = TextOut();
  ASSERT_NE(con_, nullptr);
  ASSERT_EQ(Print(u"kept"), EFI_SUCCESS);
  ASSERT_EQ(platform().Protocols().DisconnectController(controller_, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(TextOut(), nullptr);
  EXPECT_FALSE(TextAccessHeld());
  EXPECT_EQ(Snapshot(), before);
  // Stopping does not clear: the text printed before is still in the adapter's buffer.
  EXPECT_EQ(RowText(0), "kept");
  auto stops = ReportsOf(0x01030002);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].type, EFI_PROGRESS_CODE);
  // And it binds again.
  ASSERT_EQ(platform().Protocols().ConnectController(controller_, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_NE(TextOut(), nullptr);
}

TEST_F(VgaTextConsoleTest, StopOfAControllerWithoutTheConsoleIsRefused) {
  AddController();
  LoadDriver();
  // Called directly on a controller that was never started. The refusal must come before the stop
  // progress report, as the next check shows.
  EXPECT_EQ(binding_->Stop(binding_, controller_, 0, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(ReportsOf(0x01030002).empty());
}

TEST_F(VgaTextConsoleTest, ComponentNameGivesTheDriverNameAndNoControllerNames) {
  LoadDriver();
  auto* names = Locate<EFI_COMPONENT_NAME_PROTOCOL>(EFI_COMPONENT_NAME_PROTOCOL_GUID);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names->SupportedLanguages, "eng");
  CHAR16* name = nullptr;
  // Arrays rather than literals, because the protocol takes the language as a non-const pointer.
  CHAR8 eng[] = "eng", fra[] = "fra";
  ASSERT_EQ(names->GetDriverName(names, eng, &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"VGA Class Driver");
  EXPECT_EQ(names->GetDriverName(names, fra, &name), EFI_UNSUPPORTED);

  AddController();
  int dummy = 0;
  // A null handle, the real controller and an address that is no handle at all get the same
  // answer, so the refusal cannot depend on the arguments. The null output pointer below shows the
  // same, and out must stay untouched.
  for (EFI_HANDLE controller : {EFI_HANDLE{nullptr}, controller_, static_cast<EFI_HANDLE>(&dummy)}) {
    for (CHAR8* language : {eng, fra}) {
      CHAR16* out = nullptr;
      EXPECT_EQ(names->GetControllerName(names, controller, nullptr, language, &out), EFI_UNSUPPORTED);
      EXPECT_EQ(names->GetControllerName(names, controller, controller, language, nullptr), EFI_UNSUPPORTED);
      EXPECT_EQ(out, nullptr);
    }
  }
}

// ---- writing text ----

TEST_F(VgaTextConsoleTest, OneCharacterIsOneCellWriteThenTheCursorOnce) {
  Start();
  ASSERT_EQ(Print(u"A"), EFI_SUCCESS);
  // The location goes out high byte first, register 0x0E and then 0x0F. After one character it is
  // 0 * 80 + 1 = 1.
  EXPECT_EQ(calls_, Join({{Cell16(kBuffer, 0x0F41)}, CrtcWrite(0x0E, 0x00), CrtcWrite(0x0F, 0x01)}));
  EXPECT_EQ(adapter_->Cell(0, 0), (VgaCell{0x41, 0x0F}));
  EXPECT_EQ(con_->Mode->CursorColumn, 1);
  EXPECT_EQ(con_->Mode->CursorRow, 0);
  EXPECT_EQ(adapter_->Cursor().location, 1);

  // A whole string still programs the cursor once, at its end.
  calls_.clear();
  ASSERT_EQ(Print(u"\r\nHello, world"), EFI_SUCCESS);
  // The string starts at column 1 of row 0. CR and LF bring it to column 0 of row 1, and 12
  // characters later the location is 80 + 12 = 92. CR and LF write no cell, so there are 12 memory
  // writes.
  EXPECT_EQ(Calls(PciCall::IoWrite), Join({CrtcWrite(0x0E, 0x00), CrtcWrite(0x0F, 80 + 12)}));
  EXPECT_EQ(Calls(PciCall::MemWrite).size(), 12u);
  EXPECT_EQ(RowText(1), "Hello, world");
}

TEST_F(VgaTextConsoleTest, CharactersAreDrawnAsTheirCodePage437GlyphOrAQuestionMark) {
  struct Case {
    CHAR16 c;
    uint8_t glyph;
  };
  // The table is searched first, then printable ASCII, which here includes 0x7F. What neither
  // covers becomes '?' (0x3F), including tab and escape, which are not treated as controls. The
  // left arrow maps to '<' (0x3C).
  const Case cases[] = {
      {0x2554, 0xC9}, {0x2591, 0xB0}, {0x2500, 0xC4}, {0x25B2, 0x1E}, {0x2190, 0x3C}, {u'~', 0x7E},
      {0x007F, 0x7F}, {0x00E9, 0x3F}, {0x0141, 0x3F}, {u'\t', 0x3F}, {0x001B, 0x3F}, {0x2503, 0x3F},
  };
  Start();
  std::u16string line;
  for (const Case& c : cases) line.push_back(c.c);
  ASSERT_EQ(Print(line), EFI_SUCCESS);
  // The twelve characters fit on one row from column 0, so the index of a case is also its column.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(adapter_->Cell(static_cast<uint32_t>(i), 0), (VgaCell{cases[i].glyph, 0x0F})) << std::hex << int{cases[i].c};
  }
}

TEST_F(VgaTextConsoleTest, TheLastCellOfTheScreenScrollsItAndLeavesTheCursorAtTheStartOfTheLastRow) {
  Start();
  // Labels the rows A to Y. Each is placed with SetCursorPosition, so no line feed can scroll the
  // screen during the setup.
  for (int row = 0; row < 25; ++row) {
    ASSERT_EQ(con_->SetCursorPosition(con_, 0, row), EFI_SUCCESS);
    ASSERT_EQ(Print(u"row " + std::u16string(1, u'A' + row)), EFI_SUCCESS);
  }
  // A second attribute tells the new cells from the old: both the Z and the row blanked by the
  // scroll must carry it, while the copied rows keep theirs.
  ASSERT_EQ(con_->SetAttribute(con_, 0x1E), EFI_SUCCESS);
  ASSERT_EQ(con_->SetCursorPosition(con_, 79, 24), EFI_SUCCESS);
  calls_.clear();
  // The Z is written first; being in the last column, it makes OutputString call itself with CR
  // LF. CR sets column 0, and LF on row 24 scrolls instead of moving down, so the row stays 24.
  ASSERT_EQ(Print(u"Z"), EFI_SUCCESS);

  EXPECT_EQ(con_->Mode->CursorColumn, 0);
  EXPECT_EQ(con_->Mode->CursorRow, 24);
  EXPECT_EQ(adapter_->Cursor().location, 24 * 80);
  EXPECT_EQ(RowText(0), "row B");
  EXPECT_EQ(RowText(22), "row X");
  EXPECT_EQ(RowText(23), "row Y" + std::string(74, ' ') + "Z");
  EXPECT_EQ(adapter_->Cell(79, 23), (VgaCell{'Z', 0x1E}));
  for (uint32_t c = 0; c < 80; ++c) EXPECT_EQ(adapter_->Cell(c, 24), (VgaCell{0x20, 0x1E})) << c;

  // The scroll is one copy of 960 dword pairs and one fill of the last row; no cell moves alone.
  EXPECT_EQ(Calls(PciCall::CopyMem), std::vector<PciCall>{Copy32(kBuffer, kBuffer + 160, 960)});
  // The Z goes to cell 24 * 80 + 79 = 1999, byte offset 3998, before the scroll carries it up to
  // row 23. The fill then blanks 80 cells as 40 dwords.
  EXPECT_EQ(Calls(PciCall::MemWrite), (std::vector<PciCall>{Cell16(kBuffer + 2 * (24 * 80 + 79), 0x1E5A),
                                                            Fill32(kBuffer + 2 * 24 * 80, 40, 0x1E201E20)}));
}

TEST_F(VgaTextConsoleTest, LineFeedOnTheLastRowScrollsAndKeepsTheColumn) {
  Start();
  ASSERT_EQ(con_->SetCursorPosition(con_, 0, 1), EFI_SUCCESS);
  ASSERT_EQ(Print(u"second"), EFI_SUCCESS);
  ASSERT_EQ(con_->SetCursorPosition(con_, 0, 24), EFI_SUCCESS);
  // LF alone does not return to column 0. "mid" ends at column 3, the screen scrolls, and "next"
  // starts at column 3 of the last row, ending at column 7.
  ASSERT_EQ(Print(u"mid\nnext"), EFI_SUCCESS);
  EXPECT_EQ(RowText(0), "second");
  EXPECT_EQ(RowText(23), "mid");
  EXPECT_EQ(RowText(24), "   next");
  EXPECT_EQ(con_->Mode->CursorColumn, 7);
  EXPECT_EQ(con_->Mode->CursorRow, 24);
  EXPECT_EQ(Calls(PciCall::CopyMem).size(), 1u);

  // Above the last row a line feed only moves down.
  calls_.clear();
  ASSERT_EQ(con_->SetCursorPosition(con_, 5, 3), EFI_SUCCESS);
  ASSERT_EQ(Print(u"\n"), EFI_SUCCESS);
  EXPECT_EQ(con_->Mode->CursorColumn, 5);
  EXPECT_EQ(con_->Mode->CursorRow, 4);
  EXPECT_TRUE(Calls(PciCall::CopyMem).empty());
  EXPECT_TRUE(Calls(PciCall::MemWrite).empty());
}

TEST_F(VgaTextConsoleTest, BackspaceAndCarriageReturnOnlyMoveTheCursor) {
  Start();
  // Backspace stops at column 0; it does not go back to the row above.
  ASSERT_EQ(Print(u"\b\b"), EFI_SUCCESS);
  EXPECT_EQ(con_->Mode->CursorColumn, 0);
  // After "abc" the backspace returns to column 2, where X replaces c; CR returns to column 0,
  // where Y replaces a. Backspace itself erases nothing, so the b remains and the cursor ends at
  // column 1.
  ASSERT_EQ(Print(u"abc\bX\rY"), EFI_SUCCESS);
  EXPECT_EQ(RowText(0), "YbX");
  EXPECT_EQ(con_->Mode->CursorColumn, 1);
  calls_.clear();
  ASSERT_EQ(Print(u"\r"), EFI_SUCCESS);
  EXPECT_TRUE(Calls(PciCall::MemWrite).empty());
  // A string that draws nothing still programs the cursor at its end.
  EXPECT_EQ(Calls(PciCall::IoWrite), Join({CrtcWrite(0x0E, 0), CrtcWrite(0x0F, 0)}));
}

TEST_F(VgaTextConsoleTest, ALongLineWrapsOntoTheNextRow) {
  Start();
  // The 80th character fills the row and wraps at once, so the remaining five land on row 1 and
  // the location is 80 + 5 = 85.
  std::u16string text(85, u'x');
  ASSERT_EQ(Print(text), EFI_SUCCESS);
  EXPECT_EQ(RowText(0), std::string(80, 'x'));
  EXPECT_EQ(RowText(1), "xxxxx");
  EXPECT_EQ(con_->Mode->CursorColumn, 5);
  EXPECT_EQ(con_->Mode->CursorRow, 1);
  EXPECT_EQ(adapter_->Cursor().location, 85);
}

// ---- clearing, attributes, modes, the cursor ----

TEST_F(VgaTextConsoleTest, ClearScreenIsOneFillOfBlankPairsThenTheCursorHome) {
  Start();
  ASSERT_EQ(Print(u"something"), EFI_SUCCESS);
  ASSERT_EQ(con_->SetAttribute(con_, 0x1F), EFI_SUCCESS);
  calls_.clear();
  // The machine's trace is emptied as well as calls_, because the widths of the accesses that
  // reach the adapter are checked from it below.
  machine().ClearTrace();
  ASSERT_EQ(con_->ClearScreen(con_), EFI_SUCCESS);
  // 80 * 25 / 2 = 1000 dwords, each holding the blank cell 0x1F20 twice. The attribute is the one
  // just set, not the one the text was printed in.
  EXPECT_EQ(calls_, Join({{Fill32(kBuffer, 1000, 0x1F201F20)}, CrtcWrite(0x0E, 0), CrtcWrite(0x0F, 0)}));
  EXPECT_TRUE(ScreenIs({0x20, 0x1F}));
  EXPECT_EQ(con_->Mode->CursorColumn, 0);
  EXPECT_EQ(con_->Mode->CursorRow, 0);
  // The fill reached the adapter as 1000 dword writes, nothing else.
  auto writes = machine().Writes(Space::Memory, kBuffer, kBuffer + VgaAdapter::kTextBufferSize - 1);
  ASSERT_EQ(writes.size(), 1000u);
  for (const Access& a : writes) EXPECT_EQ(a.width, 4u);
}

TEST_F(VgaTextConsoleTest, SetAttributeChangesNoCellUntilTheNextWrite) {
  Start();
  ASSERT_EQ(Print(u"ab"), EFI_SUCCESS);
  calls_.clear();
  // 0x80 is the first value above the maximum of 0x7F; refusing it must leave the current
  // attribute in place. The last line of the test accepts 0x7F itself.
  EXPECT_EQ(con_->SetAttribute(con_, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(con_->Mode->Attribute, 0x0F);
  ASSERT_EQ(con_->SetAttribute(con_, 0x4E), EFI_SUCCESS);
  EXPECT_EQ(con_->Mode->Attribute, 0x4E);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(adapter_->Cell(0, 0), (VgaCell{'a', 0x0F}));
  ASSERT_EQ(Print(u"c"), EFI_SUCCESS);
  EXPECT_EQ(adapter_->Cell(2, 0), (VgaCell{'c', 0x4E}));
  ASSERT_EQ(con_->SetAttribute(con_, 0x7F), EFI_SUCCESS);
}

TEST_F(VgaTextConsoleTest, QueryModeAnswersOnlyForTheModesTheAdapterOffers) {
  struct Case {
    uint8_t modeCount;
    UINTN mode;
    EFI_STATUS expected;
    UINTN columns, rows;
  };
  // A mode needs both an adapter that offers it and a size the console knows. With a count of 1,
  // mode 1 is refused; with a count of 3, mode 2 is refused too, as it has no size.
  const Case cases[] = {
      {2, 0, EFI_SUCCESS, 80, 25}, {2, 1, EFI_SUCCESS, 80, 50}, {2, 2, EFI_UNSUPPORTED, 0, 0},
      {1, 0, EFI_SUCCESS, 80, 25}, {1, 1, EFI_UNSUPPORTED, 0, 0}, {3, 2, EFI_UNSUPPORTED, 0, 0},
  };
  LoadDriver();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "count " << int(c.modeCount) << " mode " << c.mode);
    controller_ = nullptr;
    NewAccess(c.modeCount);
    AddController();
    ASSERT_EQ(binding_->Start(binding_, controller_, nullptr), EFI_SUCCESS);
    con_ = TextOut();
    // Seeded with 99 so the refused cases prove that both outputs are set to 0 and not just left
    // alone.
    UINTN columns = 99, rows = 99;
    EXPECT_EQ(con_->QueryMode(con_, c.mode, &columns, &rows), c.expected);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(VgaTextConsoleTest, SetModeClearsInTheOldModeThenSwitchesTheAdapter) {
  // Fills the whole buffer before Start, whose clear covers 25 rows. The rows below keep the '#'
  // and show later how far the clear in SetMode reaches.
  for (size_t i = 0; i < adapter_->Buffer().size(); ++i) adapter_->Buffer()[i] = '#';
  Start();
  ASSERT_EQ(Print(u"old"), EFI_SUCCESS);
  calls_.clear();
  ASSERT_EQ(con_->SetMode(con_, 1), EFI_SUCCESS);
  // The fill is 1000 dwords and not the 2000 of an 80x50 screen, because ClearScreen runs before
  // Mode is updated.
  EXPECT_EQ(calls_, Join({{Fill32(kBuffer, 1000, 0x0F200F20)}, CrtcWrite(0x0E, 0), CrtcWrite(0x0F, 0)}));
  EXPECT_EQ(access_->ModeSwitches(), (std::vector<UINTN>{0, 1}));
  EXPECT_EQ(con_->Mode->Mode, 1);
  EXPECT_EQ(adapter_->Rows(), 50u);
  EXPECT_EQ(adapter_->Cursor().start, 0x0E) << "the shape is not changed by a mode switch";
  // The clear covered the 80x25 screen still in force; the rows the switch adds keep what the
  // buffer held there.
  EXPECT_EQ(RowText(24), "");
  EXPECT_EQ(RowText(25), std::string(80, '#'));
  EXPECT_EQ(RowText(49), std::string(80, '#'));

  // The 80x50 screen is reachable to its last cell.
  ASSERT_EQ(con_->SetCursorPosition(con_, 79, 49), EFI_SUCCESS);
  // The last cell is 49 * 80 + 79 = 3999, or 0x0F9F, split over the two location registers.
  EXPECT_EQ(adapter_->Crtc(0x0E), 0x0F);
  EXPECT_EQ(adapter_->Crtc(0x0F), 0x9F);
  ASSERT_EQ(con_->SetCursorPosition(con_, 0, 49), EFI_SUCCESS);
  ASSERT_EQ(Print(u"bottom"), EFI_SUCCESS);
  EXPECT_EQ(RowText(49), "bottom" + std::string(74, '#'));

  calls_.clear();
  // The mode number is checked before the clear, so a refused switch leaves the screen, the cursor
  // and Mode alone.
  EXPECT_EQ(con_->SetMode(con_, 2), EFI_UNSUPPORTED);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(con_->Mode->Mode, 1);
}

TEST_F(VgaTextConsoleTest, EnableCursorWritesTheShapeOfTheModeOrTheOffBit) {
  Start();
  ASSERT_EQ(con_->EnableCursor(con_, FALSE), EFI_SUCCESS);
  // Hiding writes just the start register, with the off bit 0x20 in place of a start line.
  EXPECT_EQ(calls_, CrtcWrite(0x0A, 0x20));
  EXPECT_FALSE(adapter_->Cursor().enabled);
  EXPECT_EQ(adapter_->Crtc(0x0B), 0x0F) << "end register untouched";
  EXPECT_EQ(con_->Mode->CursorVisible, FALSE);

  calls_.clear();
  ASSERT_EQ(con_->EnableCursor(con_, TRUE), EFI_SUCCESS);
  // Showing the cursor rewrites the start register without the off bit, so the shape must be given
  // again along with it.
  EXPECT_EQ(calls_, Join({CrtcWrite(0x0A, 0x0E), CrtcWrite(0x0B, 0x0F)}));

  ASSERT_EQ(con_->SetMode(con_, 1), EFI_SUCCESS);
  calls_.clear();
  ASSERT_EQ(con_->EnableCursor(con_, TRUE), EFI_SUCCESS);
  EXPECT_EQ(calls_, Join({CrtcWrite(0x0A, 0x06), CrtcWrite(0x0B, 0x07)}));
  const fwp::VgaCursor cursor = adapter_->Cursor();
  EXPECT_TRUE(cursor.enabled);
  EXPECT_EQ(cursor.start, 6);
  EXPECT_EQ(cursor.end, 7);
  EXPECT_EQ(con_->Mode->CursorVisible, TRUE);
}

TEST_F(VgaTextConsoleTest, SetCursorPositionOutsideTheModeIsRefusedWithNothingWritten) {
  Start();
  struct Case {
    UINTN column, row;
  };
  // The first two are one past each edge. The other two would turn negative as INT32, so they show
  // that the range is checked on the unsigned values before they are narrowed.
  for (const Case c : {Case{80, 0}, Case{0, 25}, Case{~UINTN{0}, 0}, Case{0, 0x80000000u}}) {
    EXPECT_EQ(con_->SetCursorPosition(con_, c.column, c.row), EFI_UNSUPPORTED) << c.column << "," << c.row;
  }
  EXPECT_TRUE(calls_.empty());
  ASSERT_EQ(con_->SetCursorPosition(con_, 79, 24), EFI_SUCCESS);
  // 24 * 80 + 79 = 1999, or 0x07CF: high byte 0x07, low byte 0xCF.
  EXPECT_EQ(calls_, Join({CrtcWrite(0x0E, 0x07), CrtcWrite(0x0F, 0xCF)}));
  EXPECT_EQ(con_->Mode->CursorColumn, 79);
  EXPECT_EQ(con_->Mode->CursorRow, 24);
}

TEST_F(VgaTextConsoleTest, TestStringAcceptsWhatTheConsoleCanDraw) {
  struct Case {
    std::u16string text;
    EFI_STATUS expected;
  };
  // One undrawable character is enough to refuse a string, wherever it stands. An empty string
  // passes because the scan meets the NUL at once.
  const Case cases[] = {
      {u"", EFI_SUCCESS},
      {u"plain ASCII ~\x7F", EFI_SUCCESS},
      {u"\b\n\r", EFI_SUCCESS},
      {u"box \x2554\x2550\x2557 shade \x2591 arrow \x2192", EFI_SUCCESS},
      {u"tab\there", EFI_UNSUPPORTED},
      {u"\x00E9", EFI_UNSUPPORTED},
      {u"esc\x1B", EFI_UNSUPPORTED},
      {u"\x2503", EFI_UNSUPPORTED},
  };
  Start();
  for (const Case& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(con_->TestString(con_, text.data()), c.expected);
  }
  // Testing a string draws nothing and does not touch the cursor.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(VgaTextConsoleTest, ResetDropsTheBackgroundReturnsToMode0AndClears) {
  Start();
  ASSERT_EQ(con_->SetMode(con_, 1), EFI_SUCCESS);
  // Red background with a yellow foreground: Reset keeps the low four bits, so 0x4E becomes 0x0E.
  // It sets this before clearing, and the cleared cells therefore carry 0x0E too.
  ASSERT_EQ(con_->SetAttribute(con_, 0x4E), EFI_SUCCESS);
  ASSERT_EQ(Print(u"text"), EFI_SUCCESS);
  statusCodes().Clear();
  // The first pass starts from mode 1 with text on the screen, the second from the state the first
  // left; both must end the same, whichever flag is passed.
  for (BOOLEAN extended : {FALSE, TRUE}) {
    ASSERT_EQ(con_->Reset(con_, extended), EFI_SUCCESS);
    EXPECT_EQ(con_->Mode->Mode, 0);
    EXPECT_EQ(con_->Mode->Attribute, 0x0E);
    EXPECT_EQ(adapter_->Rows(), 25u);
    EXPECT_TRUE(ScreenIs({0x20, 0x0E}));
    EXPECT_EQ(adapter_->Cursor().location, 0);
  }
  // One reset report for each of the two calls; Clear above removed the one from binding.
  EXPECT_EQ(ReportsOf(0x01030001).size(), 2u);
}

}  // namespace
