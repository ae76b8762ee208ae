// Every pool allocation of EnglishCollation's start failed in turn, over the real HII database
// and built-in font: the language codes, the font pack, the collation tables. A failed start
// installs no collation protocol and leaks nothing.
#include "platform/testing/AllocationSweep.h"
#include "protocols/Hii.h"
#include "protocols/UnicodeCollation.h"

namespace fwp::testing {
namespace {

// The database's export: the font the driver registered, and nothing else.
std::string Database(SweepWorld& w) {
  auto* hii = w.Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
  if (hii == nullptr) return "no database\n";
  UINTN size = 0;
  if (hii->ExportDatabase(hii, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return "empty export\n";
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(hii->ExportDatabase(hii, 0, &size, bytes.data()), EFI_SUCCESS);
  std::string out = "export " + HexText(bytes.data(), bytes.size()) + '\n';
  // A glyph only the registered font can give.
  CHAR16 text[] = {u'A', 0};
  UINT16 index = 0, width = 0;
  UINT32 state = 0;
  UINT8* glyph = nullptr;
  EFI_STATUS status = hii->GetGlyph(hii, text, &index, &glyph, &width, &state);
  out += "glyph A " + std::to_string(status) + (EFI_ERROR(status) ? std::string() : ' ' + HexText(glyph, 19)) + '\n';
  return out;
}

SweepCase<SweepWorld> Start() {
  SweepCase<SweepWorld> c = EntryPointCase<SweepWorld>(
      "EnglishCollation",
      [](SweepWorld& w) {
        w.Need("HiiDatabaseService");
        w.Need("BuiltinFont");
      },
      Database);
  // The driver's rules register the fonts and set the language variables first and allocate
  // the collation tables after that; a start that fails there returns the error with the glyphs
  // already in the HII glyph store (the database offers no way to take a font-only registration
  // back) and the variables written. Neither is a fault: the glyphs are the platform's own and
  // the variables name its language. So after a failed start only the protocols and the memory
  // are held to "as before"; after a successful one the whole database is compared.
  c.observe = [](SweepWorld& w) {
    std::string view;
    std::istringstream lines(SystemView(w));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("protocol ", 0) == 0) view += line + '\n';
    }
    if (w.Locate<VOID>(EFI_UNICODE_COLLATION_PROTOCOL_GUID) == nullptr) return view;
    return SystemView(w) + Database(w);
  };
  return c;
}

class CollationAllocationSweep : public ::testing::TestWithParam<SweepCase<SweepWorld>> {};

TEST_P(CollationAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) { SweepAllocations(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Start, CollationAllocationSweep, ::testing::Values(Start()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
