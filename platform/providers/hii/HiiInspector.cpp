/*
 * Reads the HII database through protocol calls and copies what it finds into plain summary
 * structures. InspectHandle fetches a handle's form pack and string packs as byte vectors, then
 * walks each one, going back to the protocol to turn string tokens into text and to test whether
 * that text can be drawn. Variable-sized data is mostly fetched in two calls, one to learn the
 * length and one to fill a buffer, and a failure there gives an empty result instead of an error.
 * DefaultImages is the exception: it returns the protocol's status and frees the list it was
 * given.
 */
#include "platform/providers/hii/HiiInspector.h"

#include <cstring>

#include "platform/providers/hii/PackageBytes.h"

namespace fwp::hii {
namespace {

std::u16string Terminated(const std::vector<CHAR16>& buffer) {
  std::u16string s;
  for (CHAR16 c : buffer) {
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// A CHAR16 string at `offset` of a pack of `size` bytes, never read past the pack.
std::u16string PackString(const uint8_t* pack, size_t size, size_t offset) {
  // An offset at or beyond the end gives an empty string, and a string without a terminator ends
  // at the last whole CHAR16. With size 10 and offset 7, one character is read at 7, and the next
  // at 9 would need byte 10, so the loop stops.
  std::u16string s;
  for (size_t at = offset; at + 2 <= size; at += 2) {
    CHAR16 c = Read<CHAR16>(pack + at);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

bool Renderable(EFI_HII_PROTOCOL* hii, std::u16string text) {
  // The text is taken by value so that a terminator can be added and a writable pointer passed on.
  text.push_back(0);
  UINT32 first = 0, size = 0;
  return hii->TestString(hii, text.data(), &first, &size) == EFI_SUCCESS;
}

std::vector<uint8_t> WholeIfr(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle) {
  UINTN length = 0;
  // The first call has no buffer and must answer EFI_BUFFER_TOO_SMALL with the length needed. Any
  // other answer gives an empty vector, which WalkIfr leaves at once.
  if (hii->GetForms(hii, handle, 0, &length, nullptr) != EFI_BUFFER_TOO_SMALL || length == 0) return {};
  std::vector<uint8_t> ifr(length);
  if (EFI_ERROR(hii->GetForms(hii, handle, 0, &length, ifr.data()))) return {};
  return ifr;
}

std::vector<uint8_t> WholeStringList(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle) {
  UINTN length = 0;
  if (hii->GetString(hii, handle, 0, TRUE, nullptr, &length, nullptr) != EFI_BUFFER_TOO_SMALL || length == 0) return {};
  std::vector<uint8_t> list(length + 2);
  if (EFI_ERROR(hii->GetString(hii, handle, 0, TRUE, nullptr, &length,
                               reinterpret_cast<CHAR16*>(list.data())))) {
    return {};
  }
  // Drops the two spare bytes, so that WalkStrings sees only what the database reported.
  list.resize(length);
  return list;
}

// Makes one pass over the operations, keeping three pieces of context: the open form, the open
// one-of question and the selected variable store. Later operations are attached to whatever is
// open at that point. What was collected before a malformed operation stays in the summary.
void WalkIfr(EFI_HII_PROTOCOL* hii, HandleSummary& out, const std::vector<uint8_t>& ifr) {
  if (ifr.size() < sizeof(EFI_HII_PACK_HEADER)) return;
  // The walk ends at the smaller of the bytes received and the length the pack states for itself.
  size_t end = std::min<size_t>(ifr.size(), Read<UINT32>(ifr.data()));
  FormSummary* form = nullptr;
  QuestionSummary* oneOf = nullptr;
  uint16_t varId = 0;
  for (size_t at = sizeof(EFI_HII_PACK_HEADER); at + sizeof(EFI_IFR_OP_HEADER) <= end;) {
    const uint8_t* op = ifr.data() + at;
    uint8_t opCode = op[0], length = op[1];
    // A length below the header size could stop the walk from advancing, and one past the end
    // would lead to reads outside the pack.
    if (length < sizeof(EFI_IFR_OP_HEADER) || at + length > end) {
      out.ifrMalformed = true;
      return;
    }
    auto fits = [&](size_t size) { return length >= size; };
    // Advancing before the switch lets each case simply break; op still points at the current
    // operation. An operation too short for its type is skipped in the same way.
    at += length;
    switch (opCode) {
      case EFI_IFR_FORM_SET_OP:
        // Only the first form set is recorded; a later one does not overwrite it.
        if (!fits(sizeof(EFI_IFR_FORM_SET)) || out.hasFormSet) break;
        out.hasFormSet = true;
        out.formSetGuid = Read<EFI_GUID>(op + offsetof(EFI_IFR_FORM_SET, Guid));
        out.nvDataSize = Read<UINT16>(op + offsetof(EFI_IFR_FORM_SET, NvDataSize));
        out.title = HiiString(hii, out.handle, Read<STRING_REF>(op + offsetof(EFI_IFR_FORM_SET, FormSetTitle)), u"eng");
        break;
      case EFI_IFR_FORM_OP:
        if (!fits(sizeof(EFI_IFR_FORM))) break;
        out.forms.push_back({Read<UINT16>(op + offsetof(EFI_IFR_FORM, FormId)),
                             HiiString(hii, out.handle, Read<STRING_REF>(op + offsetof(EFI_IFR_FORM, FormTitle)), u"eng"),
                             {},
                             0});
        // This pointer is into a vector that may reallocate, but it is replaced right after each
        // push to forms, so it does not dangle.
        form = &out.forms.back();
        break;
      case EFI_IFR_END_FORM_OP:
        form = nullptr;
        break;
      case EFI_IFR_LABEL_OP:
        if (form != nullptr && fits(sizeof(EFI_IFR_LABEL))) form->labels.push_back(Read<UINT16>(op + 2));
        break;
      case EFI_IFR_VARSTORE_OP:
        if (!fits(sizeof(EFI_IFR_VARSTORE))) break;
        // The name follows the 22 fixed bytes. strnlen bounds it by the operation's own length, so
        // an unterminated name cannot run into the next operation.
        out.stores.push_back({Read<EFI_GUID>(op + 2), Read<UINT16>(op + 18), Read<UINT16>(op + 20),
                              std::string(reinterpret_cast<const char*>(op) + 22,
                                          strnlen(reinterpret_cast<const char*>(op) + 22, length - 22))});
        break;
      case EFI_IFR_VARSTORE_SELECT_OP:
        // Stays in force for the questions that follow, across form boundaries, until another
        // select operation.
        if (fits(sizeof(EFI_IFR_VARSTORE_SELECT))) varId = Read<UINT16>(op + 2);
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP: {
        size_t need = QuestionSize(opCode);
        if (!fits(need)) break;
        QuestionSummary q{};
        q.opCode = opCode;
        // A question outside a form is kept with form id 0.
        q.form = form != nullptr ? form->id : 0;
        q.varId = varId;
        q.questionId = Read<UINT16>(op + 2);
        q.width = op[4];
        q.prompt = HiiString(hii, out.handle, Read<STRING_REF>(op + 5), u"eng");
        // The first nine bytes are laid out alike for the three question types; byte 9 is read as
        // flags only for check boxes and numerics.
        if (opCode != EFI_IFR_ONE_OF_OP) q.flags = op[9];
        if (opCode == EFI_IFR_NUMERIC_OP) q.numericDefault = Read<UINT16>(op + offsetof(EFI_IFR_NUMERIC, Default));
        out.questions.push_back(q);
        if (form != nullptr) ++form->questions;
        // Options attach to the question just pushed. A check box or numeric clears the pointer,
        // so options after it are not added to an earlier one-of, and no pointer outlives a
        // reallocation of questions.
        oneOf = opCode == EFI_IFR_ONE_OF_OP ? &out.questions.back() : nullptr;
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (oneOf != nullptr && fits(sizeof(EFI_IFR_ONE_OF_OPTION))) {
          oneOf->options.push_back({Read<UINT16>(op + 4), op[6],
                                    HiiString(hii, out.handle, Read<STRING_REF>(op + 2), u"eng")});
        }
        break;
      case EFI_IFR_END_ONE_OF_OP:
        oneOf = nullptr;
        break;
      case EFI_IFR_END_FORM_SET_OP:
        return;
      default:
        break;
    }
  }
}

// Steps from pack to pack by each pack's stated length. The list normally ends with a pack of
// length 0; a length that is too small or exceeds the remaining bytes also ends the walk.
void WalkStrings(EFI_HII_PROTOCOL* hii, HandleSummary& out, const std::vector<uint8_t>& list) {
  for (size_t at = 0; at + sizeof(EFI_HII_STRING_PACK) <= list.size();) {
    const uint8_t* pack = list.data() + at;
    UINT32 length = Read<UINT32>(pack);
    if (length == 0 || length > list.size() - at || length < sizeof(EFI_HII_STRING_PACK)) return;
    LanguageSummary language;
    language.codes = PackString(pack, length, Read<RELOFST>(pack + offsetof(EFI_HII_STRING_PACK, LanguageNameString)));
    language.printableName =
        PackString(pack, length, Read<RELOFST>(pack + offsetof(EFI_HII_STRING_PACK, PrintableLanguageName)));
    language.strings = Read<UINT32>(pack + offsetof(EFI_HII_STRING_PACK, NumStringPointers));
    // The strings are looked up by the primary code alone, the first three characters of the
    // language string.
    std::u16string primary = language.codes.substr(0, 3);
    // Token 0 is tested separately below, so a language with 5 pointers checks tokens 1 to 4 here
    // and can reach a renderable count of 5.
    for (UINT32 token = 1; token < language.strings; ++token) {
      std::u16string text = HiiString(hii, out.handle, static_cast<STRING_REF>(token), primary.c_str());
      if (Renderable(hii, text)) ++language.renderable;
    }
    // Token 0 is the language string itself, always ASCII codes.
    if (language.strings != 0 && Renderable(hii, language.codes)) ++language.renderable;
    out.languages.push_back(language);
    at += length;
  }
}

// Extends the last run or starts a new one, so characters must arrive in ascending order. 0x20,
// 0x21, 0x22, 0x30 become the runs 0x20-0x22 and 0x30-0x30.
void AddToRanges(std::vector<std::pair<CHAR16, CHAR16>>& ranges, CHAR16 c) {
  if (!ranges.empty() && ranges.back().second + 1 == c) {
    ranges.back().second = c;
  } else {
    ranges.push_back({c, c});
  }
}

}  // namespace

std::vector<EFI_HII_HANDLE> HiiHandles(EFI_HII_PROTOCOL* hii) {
  // FindHandles counts in bytes, not handles, hence the divisions below.
  UINT16 length = 0;
  EFI_HII_HANDLE none = 0;
  EFI_STATUS status = hii->FindHandles(hii, &length, &none);
  if (status != EFI_BUFFER_TOO_SMALL || length == 0) return {};
  std::vector<EFI_HII_HANDLE> handles(length / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(hii->FindHandles(hii, &length, handles.data()))) return {};
  // The second call may report fewer bytes than the first, so the unused tail is cut off.
  handles.resize(length / sizeof(EFI_HII_HANDLE));
  return handles;
}

std::u16string HiiString(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle, STRING_REF token, const char16_t* language) {
  std::u16string lang = language != nullptr ? std::u16string(language) : std::u16string();
  CHAR16* langArg = language != nullptr ? lang.data() : nullptr;
  UINTN length = 0;
  if (hii->GetString(hii, handle, token, FALSE, langArg, &length, nullptr) != EFI_BUFFER_TOO_SMALL) return {};
  // The extra zeroed element rounds an odd byte length up and leaves a terminator: 7 bytes need 7
  // / 2 + 1 = 4 characters, which is 8 bytes.
  std::vector<CHAR16> buffer(length / 2 + 1, 0);
  if (EFI_ERROR(hii->GetString(hii, handle, token, FALSE, langArg, &length, buffer.data()))) return {};
  return Terminated(buffer);
}

HandleSummary InspectHandle(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle) {
  HandleSummary out;
  out.handle = handle;
  std::vector<uint8_t> ifr = WholeIfr(hii, handle);
  out.ifrBytes = ifr.size();
  WalkIfr(hii, out, ifr);
  std::vector<uint8_t> strings = WholeStringList(hii, handle);
  out.stringBytes = strings.size();
  WalkStrings(hii, out, strings);
  return out;
}

GlyphCoverage InspectGlyphs(EFI_HII_PROTOCOL* hii) {
  GlyphCoverage out;
  // The counter is 32 bits wide because a CHAR16 would wrap to 0 after 0xFFFF and the loop would
  // not end.
  for (uint32_t code = 1; code <= 0xFFFF; ++code) {
    CHAR16 c = static_cast<CHAR16>(code);
    if (c == NARROW_CHAR || c == WIDE_CHAR) continue;  // these switch modes instead of drawing
    CHAR16 narrow[] = {c, 0};
    CHAR16 wide[] = {WIDE_CHAR, c, 0};
    UINT16 index = 0, width = 0;
    UINT32 internal = 0;
    UINT8* glyph = nullptr;
    if (hii->GetGlyph(hii, narrow, &index, &glyph, &width, &internal) == EFI_SUCCESS) {
      ++out.narrow;
      AddToRanges(out.narrowRanges, c);
    }
    // The first call may have moved index and changed the internal status, so both start afresh
    // for the wide lookup.
    index = 0;
    internal = 0;
    // The width is checked too, so a lookup answered with a narrow glyph does not count as wide
    // coverage.
    if (hii->GetGlyph(hii, wide, &index, &glyph, &width, &internal) == EFI_SUCCESS && width == 16) {
      ++out.wide;
      AddToRanges(out.wideRanges, c);
    }
  }
  return out;
}

EFI_STATUS DefaultImages(EFI_HII_PROTOCOL* hii, EFI_BOOT_SERVICES* bs, EFI_HII_HANDLE handle, UINTN mask,
                         std::vector<VariableImage>* images) {
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  EFI_STATUS status = hii->GetDefaultImage(hii, handle, mask, &list);
  if (EFI_ERROR(status)) return status;
  constexpr size_t kMaxVariables = 256;  // a list that does not end is the database's fault
  size_t count = 0;
  for (EFI_HII_VARIABLE_PACK_LIST* node = list; node != nullptr && count < kMaxVariables;
       node = node->NextVariablePack, ++count) {
    const auto* pack = reinterpret_cast<const uint8_t*>(node->VariablePack);
    if (pack == nullptr) break;
    EFI_HII_VARIABLE_PACK header = Read<EFI_HII_VARIABLE_PACK>(pack);
    size_t nameBytes = header.VariableNameLength;
    // Without this the data range below would have its end before its start.
    if (header.Header.Length < sizeof header + nameBytes) break;
    VariableImage image;
    image.name = PackString(pack, sizeof header + nameBytes, sizeof header);
    image.guid = header.VariableGuid;
    image.varId = header.VariableId;
    const uint8_t* data = pack + sizeof header + nameBytes;
    image.data.assign(data, pack + header.Header.Length);
    images->push_back(std::move(image));
  }
  // One FreePool on the head releases the list, so everything needed must already be copied into
  // images.
  if (list != nullptr) bs->FreePool(list);
  return EFI_SUCCESS;
}

}  // namespace fwp::hii
