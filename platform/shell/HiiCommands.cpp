// hii and setup: the HII database's packages, languages and strings, and the setup browser over
// the forms it holds.
#include "platform/core/GuidNames.h"
#include "platform/providers/hii/HiiInspector.h"
#include "platform/shell/FormSet.h"
#include "platform/shell/SetupBrowser.h"
#include "platform/shell/Shell.h"

namespace fwp::shell {
namespace {

// Looks the protocol up afresh on each call and returns null when the lookup fails, so a caller
// has to test the result before using it.
EFI_HII_PROTOCOL* LocateHii(Shell& s) {
  VOID* interface = nullptr;
  if (s.Bs()->LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_HII_PROTOCOL*>(interface);
}

// Without arguments it summarises each handle and the system font. With a handle it lists that
// handle's strings in each of its languages, or in just the one named by the second argument.
void Hii(Shell& s, const Args& args) {
  EFI_HII_PROTOCOL* hii = LocateHii(s);
  if (hii == nullptr) return s.Error("hii", "no HII database");
  std::vector<EFI_HII_HANDLE> handles = AllHiiHandles(hii);
  if (args.empty()) {
    for (EFI_HII_HANDLE h : handles) {
      hii::HandleSummary summary = hii::InspectHandle(hii, h);
      // The c_str() pointers come from temporary strings, which live until the whole Printf call
      // has finished, so they must stay inside this one statement.
      s.Printf("HII handle %u: %s%s  IFR %zu bytes, strings %zu bytes\n", h,
               summary.hasFormSet ? ("form set \"" + Narrow(summary.title) + "\" ").c_str() : "",
               summary.hasFormSet ? GuidName(summary.formSetGuid).c_str() : "no forms", summary.ifrBytes,
               summary.stringBytes);
      for (const hii::LanguageSummary& l : summary.languages) {
        s.Printf("    language %s (%s): %u strings, %u renderable\n", Narrow(l.codes).c_str(),
                 Narrow(l.printableName).c_str(), l.strings, l.renderable);
      }
      for (const hii::FormSummary& f : summary.forms) {
        s.Printf("    form %u \"%s\": %zu questions\n", f.id, Narrow(f.title).c_str(), f.questions);
      }
    }
    hii::GlyphCoverage glyphs = hii::InspectGlyphs(hii);
    s.Printf("%zu handles; system font: %zu narrow and %zu wide glyphs (hii <handle> [lang] lists strings)\n",
             handles.size(), glyphs.narrow, glyphs.wide);
    return;
  }
  uint64_t number;
  if (args.size() > 2 || !ParseNumber(args[0], 0xFFFF, &number)) return s.Usage(*s.Find("hii"));
  EFI_HII_HANDLE handle = static_cast<EFI_HII_HANDLE>(number);
  // A number that parses may still name nothing, so it has to be among the registered handles
  // before it is used to fetch languages or strings.
  if (std::find(handles.begin(), handles.end(), handle) == handles.end()) {
    return s.Error("hii", "no HII handle " + args[0]);
  }
  std::vector<std::u16string> languages = FormLanguages(hii, s.Bs(), handle);
  if (args.size() == 2) {
    std::u16string wanted = Widen(args[1]);
    if (std::find(languages.begin(), languages.end(), wanted) == languages.end()) {
      return s.Error("hii", "handle " + args[0] + " has no strings in '" + args[1] + "'");
    }
    // Cutting the list down to the requested language lets the loop below serve both forms of the
    // command.
    languages = {wanted};
  }
  hii::HandleSummary summary = hii::InspectHandle(hii, handle);
  for (const std::u16string& language : languages) {
    uint32_t count = 0;
    for (const hii::LanguageSummary& l : summary.languages) {
      // Only the first three letters of the codes are compared, because FormLanguages gives
      // three-letter names. Without a match the count stays 0 and just the heading is printed.
      if (l.codes.substr(0, 3) == language) count = l.strings;
    }
    s.Printf("strings of handle %u in %s:\n", handle, Narrow(language).c_str());
    // Tokens run from 0, so a count of 3 lists 0, 1 and 2. The second bound keeps the cast to
    // STRING_REF from wrapping back to token 0.
    for (uint32_t token = 0; token < count && token < 0x10000; ++token) {
      s.Printf("  %4u  %s\n", token, Narrow(FormString(hii, handle, static_cast<STRING_REF>(token), language)).c_str());
    }
  }
}

}  // namespace

// The names here must match those passed to Find when a handler prints its usage.
std::vector<Command> HiiCommands() {
  return {
      {"hii", "[handle [lang]]", "HII packages, languages, forms; one's strings", Hii},
      {"setup", "", "the setup browser (F10 saves to \"Setup\")", RunSetup},
  };
}

}  // namespace fwp::shell
