/*
 * Calls the collation protocol on fixed strings and keeps each answer as a number, boolean or text
 * sample. The run is created before the lookup, so after LateBoot Run() has a value even without
 * the protocol, with installed false and no samples.
 */
#include "platform/board/components/CollationBoard.h"

#include "platform/core/Platform.h"
#include "protocols/UnicodeCollation.h"

namespace fwp {

void CollationBoard::LateBoot(Platform& platform) {
  CollationRun& run = run_.emplace();
  auto* uc = platform.Protocols().Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID);
  if (uc == nullptr) return;
  run.installed = true;
  if (uc->SupportedLanguages != nullptr) run.languages = uc->SupportedLanguages;
  auto number = [&run](const char* call, INTN value) {
    run.samples.push_back({call, CollationSample::Kind::Number, value, false, {}, std::nullopt});
  };
  auto boolean = [&run](const char* call, BOOLEAN value) {
    run.samples.push_back({call, CollationSample::Kind::Boolean, 0, value == TRUE, {}, std::nullopt});
  };
  // Named, non-const strings give data() pointers of the writable kind, which string literals
  // can't supply.
  std::u16string a = u"FILE.TXT", b = u"file.txt", other = u"FILE.BAK";
  std::u16string pattern = u"*.txt", classPattern = u"[a-e]ILE.*", name = u"my file+1.txt";
  number("StriColl(\"FILE.TXT\", \"file.txt\")", uc->StriColl(uc, a.data(), b.data()));
  number("StriColl(\"FILE.BAK\", \"file.txt\")", uc->StriColl(uc, other.data(), b.data()));
  boolean("MetaiMatch(\"FILE.TXT\", \"*.txt\")", uc->MetaiMatch(uc, a.data(), pattern.data()));
  // F lies outside a-e in either case, so this sample exercises a character class that excludes
  // the first letter.
  boolean("MetaiMatch(\"FILE.TXT\", \"[a-e]ILE.*\")", uc->MetaiMatch(uc, a.data(), classPattern.data()));
  // Filled with spaces beforehand, so positions the call leaves unwritten read as blanks and the
  // sample keeps all 11 characters.
  std::string fat(11, ' ');
  BOOLEAN replaced = uc->StrToFat(uc, name.data(), fat.size(), fat.data());
  run.samples.push_back({"StrToFat(\"my file+1.txt\", 11)", CollationSample::Kind::Text, 0, false, fat, replaced == TRUE});
}

FW_BOARD_COMPONENT(CollationBoard)

}  // namespace fwp
