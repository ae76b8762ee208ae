// Reads the HII database back through EFI_HII_PROTOCOL, the way a setup browser or a debugger
// would, for boot reports and tests: the registered handles with their languages, strings,
// forms and questions, the glyph coverage of the system font, and default variable images.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "efi/Efi.h"
#include "protocols/Hii.h"

namespace fwp::hii {

struct LanguageSummary {
  std::u16string codes;          // the pack's language string: primary code, then secondary codes
  std::u16string printableName;
  uint32_t strings = 0;          // NumStringPointers
  uint32_t renderable = 0;       // strings whose every character has a glyph (TestString)
};

struct OptionSummary {
  uint16_t value;
  uint8_t flags;
  std::u16string text;
};

struct QuestionSummary {
  uint8_t opCode;                // EFI_IFR_ONE_OF_OP, EFI_IFR_CHECKBOX_OP or EFI_IFR_NUMERIC_OP
  EFI_FORM_ID form;
  uint16_t varId;                // the variable store in force (0: the form set's "Setup")
  uint16_t questionId;           // byte offset of the answer in its variable
  uint8_t width;
  uint8_t flags;                 // check box and numeric flags
  uint16_t numericDefault;
  std::u16string prompt;
  std::vector<OptionSummary> options;
};

struct FormSummary {
  EFI_FORM_ID id;
  std::u16string title;
  std::vector<EFI_FORM_LABEL> labels;
  size_t questions = 0;
};

struct VarStoreSummary {
  EFI_GUID guid;
  uint16_t varId;
  uint16_t size;
  std::string name;
};

struct HandleSummary {
  EFI_HII_HANDLE handle = 0;
  bool hasFormSet = false;
  EFI_GUID formSetGuid{};
  std::u16string title;
  uint16_t nvDataSize = 0;
  size_t ifrBytes = 0;
  size_t stringBytes = 0;
  bool ifrMalformed = false;     // the walk met an operation that does not fit its pack
  std::vector<LanguageSummary> languages;
  std::vector<FormSummary> forms;
  std::vector<QuestionSummary> questions;
  std::vector<VarStoreSummary> stores;
};

struct GlyphCoverage {
  size_t narrow = 0;
  size_t wide = 0;
  std::vector<std::pair<CHAR16, CHAR16>> narrowRanges;  // inclusive runs of code points
  std::vector<std::pair<CHAR16, CHAR16>> wideRanges;
};

struct VariableImage {
  std::u16string name;
  EFI_GUID guid;
  uint16_t varId;
  std::vector<uint8_t> data;
};

std::vector<EFI_HII_HANDLE> HiiHandles(EFI_HII_PROTOCOL* hii);
HandleSummary InspectHandle(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle);
GlyphCoverage InspectGlyphs(EFI_HII_PROTOCOL* hii);
// The string of a token in a language (null language: the database's choice); empty on error.
std::u16string HiiString(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle, STRING_REF token, const char16_t* language);
// GetDefaultImage copied out; the list is freed with the given boot services.
EFI_STATUS DefaultImages(EFI_HII_PROTOCOL* hii, EFI_BOOT_SERVICES* bs, EFI_HII_HANDLE handle, UINTN mask,
                         std::vector<VariableImage>* images);

}  // namespace fwp::hii
