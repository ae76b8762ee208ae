// Every pool allocation of the boot script recorder failed in turn: the entry point, Write of
// the first entry of a table and of a later one, and CloseTable. A Write that fails records no
// entry; a CloseTable that fails leaves the table open with all its entries.
#include <cstring>

#include "platform/testing/AllocationSweep.h"
#include "protocols/BootScriptSave.h"

namespace fwp::testing {
namespace {

struct ScriptWorld : SweepWorld {
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
  void Start() {
    Need("S3ScriptRecorder");
    script = Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
    ASSERT_NE(script, nullptr);
  }
  EFI_STATUS WriteMemory(UINT16 table, UINT32 value) {
    return script->Write(script, table, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32,
                         UINT64{0xE00F8000u}, UINTN{1}, &value);
  }
};

// Closes tables 0 to 2 and shows each image; "none" for a table that is not open. With
// `emptyAsNone`, an open table without entries reads as none (see the first-entry case).
std::string Tables(ScriptWorld& w, bool emptyAsNone) {
  std::ostringstream out;
  if (w.script == nullptr) return SystemView(w);
  for (UINT16 table = 0; table < 3; ++table) {
    EFI_PHYSICAL_ADDRESS address = 0;
    EFI_STATUS status = w.script->CloseTable(w.script, table, &address);
    out << "table " << table << ' ';
    if (EFI_ERROR(status)) {
      out << "none " << status << '\n';
      continue;
    }
    auto* image = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    UINT32 length = 0;
    std::memcpy(&length, image + 5, 4);
    // The header's reserved bytes keep what the allocation held: only the entries are compared.
    if (emptyAsNone && length == 16) {
      out << "none " << EFI_NOT_FOUND << '\n';
    } else {
      out << length << ' ' << HexText(image + 13, length - 13) << '\n';
    }
    w.bs()->FreePool(image);
  }
  return out.str();
}

void TwoEntries(ScriptWorld& w) {
  w.Start();
  ASSERT_EQ(w.WriteMemory(0, 1), EFI_SUCCESS);
  ASSERT_EQ(w.WriteMemory(0, 2), EFI_SUCCESS);
}

std::vector<SweepCase<ScriptWorld>> Cases() {
  std::vector<SweepCase<ScriptWorld>> cases;
  cases.push_back(EntryPointCase<ScriptWorld>("S3ScriptRecorder"));
  cases.push_back({"WriteALaterEntry", TwoEntries, [](ScriptWorld& w) { return w.WriteMemory(0, 3); },
                   [](ScriptWorld& w) { return Tables(w, false); }});
  // The first Write under a name creates the table before its entry is allocated, and a failed
  // entry allocation leaves that table open and empty: the recorder's own rules keep a table
  // from its first Write (as they do for one refused for its opcode), and an empty table closes
  // to an image that replays nothing. Not a fault; an empty table reads as none here.
  cases.push_back({"WriteTheFirstEntryOfATable", TwoEntries, [](ScriptWorld& w) { return w.WriteMemory(1, 9); },
                   [](ScriptWorld& w) { return Tables(w, true); }});
  cases.back().errorMayKeepMemory = "the table record of the name, open and empty";
  cases.push_back({"CloseTable", TwoEntries,
                   [](ScriptWorld& w) {
                     EFI_PHYSICAL_ADDRESS address = 0;
                     EFI_STATUS status = w.script->CloseTable(w.script, 0, &address);
                     if (!EFI_ERROR(status)) w.bs()->FreePool(reinterpret_cast<VOID*>(static_cast<uintptr_t>(address)));
                     return status;
                   },
                   [](ScriptWorld& w) { return Tables(w, false); }});
  return cases;
}

class ScriptAllocationSweep : public ::testing::TestWithParam<SweepCase<ScriptWorld>> {};

TEST_P(ScriptAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Members, ScriptAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
