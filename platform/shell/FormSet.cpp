/*
 * Reads form packages, strings and languages out of the HII database into plain structures.
 * AllHiiHandles lists the handles, ReadFormSet fetches one handle's form bytes, and ParseFormSet
 * walks them op by op into forms, items and variable stores. The items hold string tokens, which
 * FormString resolves, and store ids, which StoreOf resolves. Failed calls come back as empty
 * results, while a broken pack keeps what was read before the fault and is marked malformed.
 */
#include "platform/shell/FormSet.h"

#include <algorithm>
#include <cstring>

#include "platform/providers/hii/PackageBytes.h"

namespace fwp::shell {
namespace {

using hii::Read;

}  // namespace

// Id 0 stands for the form set's own store, which has no entry in stores: it is named "Setup" and
// takes the form set's GUID and data size. When an id is unknown the outputs are left untouched.
bool FormSet::StoreOf(uint16_t varId, std::u16string* name, EFI_GUID* g, uint16_t* size) const {
  if (varId == 0) {
    *name = u"Setup";
    *g = guid;
    *size = nvDataSize;
    return true;
  }
  for (const FormVarStore& s : stores) {
    if (s.varId == varId) {
      *name = s.name;
      *g = s.guid;
      *size = s.size;
      return true;
    }
  }
  return false;
}

// Each op starts with a code byte and a length byte covering the whole op. The walk carries three
// pieces of state between ops: the open form, the open one-of question, and the store selected for
// the questions that follow.
FormSet ParseFormSet(const uint8_t* pack, size_t size) {
  FormSet out;
  if (pack == nullptr || size < sizeof(EFI_HII_PACK_HEADER)) {
    out.malformed = true;
    return out;
  }
  // The pack's first four bytes give its length. The smaller of that and the buffer size bounds
  // the walk, so a pack that claims too much is not read past the buffer.
  size_t end = std::min<size_t>(size, Read<UINT32>(pack));
  Form* form = nullptr;
  FormItem* oneOf = nullptr;
  // Questions that come before any store selection belong to id 0, the form set's own store.
  uint16_t varId = 0;
  bool formSet = false;
  for (size_t at = sizeof(EFI_HII_PACK_HEADER); at + sizeof(EFI_IFR_OP_HEADER) <= end;) {
    const uint8_t* op = pack + at;
    uint8_t code = op[0], length = op[1];
    // A length below the header size is refused here; a zero length would otherwise keep the loop
    // on the same op for good.
    if (length < sizeof(EFI_IFR_OP_HEADER) || at + length > end) {
      out.malformed = true;
      return out;
    }
    // Moves on before the switch, so every break leads to the next op and unknown ops are skipped
    // by their length. op still points at the current one.
    at += length;
    // Checks that the op is long enough for the fields about to be read. On failure the caller's
    // break leaves just the switch, and the malformed test after it ends the walk.
    auto needs = [&](size_t bytes) {
      if (length >= bytes) return true;
      out.malformed = true;
      return false;
    };
    switch (code) {
      case EFI_IFR_FORM_SET_OP:
        // Only the first form set op counts; a later one is skipped.
        if (formSet || !needs(sizeof(EFI_IFR_FORM_SET))) break;
        formSet = true;
        out.guid = Read<EFI_GUID>(op + offsetof(EFI_IFR_FORM_SET, Guid));
        out.title = Read<STRING_REF>(op + offsetof(EFI_IFR_FORM_SET, FormSetTitle));
        out.help = Read<STRING_REF>(op + offsetof(EFI_IFR_FORM_SET, Help));
        out.nvDataSize = Read<UINT16>(op + offsetof(EFI_IFR_FORM_SET, NvDataSize));
        break;
      case EFI_IFR_FORM_OP:
        if (!needs(sizeof(EFI_IFR_FORM))) break;
        out.forms.push_back({Read<UINT16>(op + offsetof(EFI_IFR_FORM, FormId)),
                             Read<STRING_REF>(op + offsetof(EFI_IFR_FORM, FormTitle)), {}});
        // Taken again after each push_back, which may move the forms and leave an older pointer
        // dangling.
        form = &out.forms.back();
        oneOf = nullptr;
        break;
      case EFI_IFR_END_FORM_OP:
        form = nullptr;
        oneOf = nullptr;
        break;
      case EFI_IFR_VARSTORE_OP: {
        if (!needs(sizeof(EFI_IFR_VARSTORE))) break;
        FormVarStore s{Read<UINT16>(op + offsetof(EFI_IFR_VARSTORE, VarId)), Read<EFI_GUID>(op + 2),
                       Read<UINT16>(op + offsetof(EFI_IFR_VARSTORE, Size)), {}};
        // The name follows the fixed part as single bytes, each widened to a char16_t. It ends at
        // a zero or at the end of the op, so a missing terminator does no harm.
        for (size_t i = sizeof(EFI_IFR_VARSTORE); i < length && op[i] != 0; ++i) s.name.push_back(op[i]);
        out.stores.push_back(s);
        break;
      }
      case EFI_IFR_VARSTORE_SELECT_OP:
        // Stays in force until the next selection, across form boundaries too, as the form ops do
        // not reset it.
        if (needs(sizeof(EFI_IFR_VARSTORE_SELECT))) varId = Read<UINT16>(op + 2);
        break;
      case EFI_IFR_SUBTITLE_OP:
        if (form != nullptr && needs(sizeof(EFI_IFR_SUBTITLE))) {
          FormItem item;
          item.kind = ItemKind::Subtitle;
          item.prompt = Read<STRING_REF>(op + offsetof(EFI_IFR_SUBTITLE, SubTitle));
          form->items.push_back(item);
        }
        break;
      case EFI_IFR_TEXT_OP:
        if (form != nullptr && needs(sizeof(EFI_IFR_TEXT))) {
          FormItem item;
          item.kind = ItemKind::Text;
          item.help = Read<STRING_REF>(op + offsetof(EFI_IFR_TEXT, Help));
          item.prompt = Read<STRING_REF>(op + offsetof(EFI_IFR_TEXT, Text));
          item.text2 = Read<STRING_REF>(op + offsetof(EFI_IFR_TEXT, TextTwo));
          form->items.push_back(item);
        }
        break;
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP: {
        // The three question kinds share their first nine bytes: id at 2, width at 4, prompt at 5,
        // help at 7. The required size depends on the kind, as each continues differently.
        size_t need = hii::QuestionSize(code);
        if (form == nullptr || !needs(need)) break;
        FormItem q;
        q.kind = code == EFI_IFR_ONE_OF_OP    ? ItemKind::OneOf
                 : code == EFI_IFR_CHECKBOX_OP ? ItemKind::CheckBox
                                               : ItemKind::Numeric;
        q.varId = varId;
        q.questionId = Read<UINT16>(op + 2);
        q.width = op[4];
        q.prompt = Read<STRING_REF>(op + 5);
        q.help = Read<STRING_REF>(op + 7);
        if (code != EFI_IFR_ONE_OF_OP) q.flags = op[9];
        // A checkbox answer is held as one byte, whatever the op's width byte says.
        if (code == EFI_IFR_CHECKBOX_OP) q.width = 1;
        if (code == EFI_IFR_NUMERIC_OP) {
          q.minimum = Read<UINT16>(op + offsetof(EFI_IFR_NUMERIC, Minimum));
          q.maximum = Read<UINT16>(op + offsetof(EFI_IFR_NUMERIC, Maximum));
          q.step = Read<UINT16>(op + offsetof(EFI_IFR_NUMERIC, Step));
          q.numericDefault = Read<UINT16>(op + offsetof(EFI_IFR_NUMERIC, Default));
        }
        // An answer wider than two bytes is not one this browser edits.
        if (q.width == 0 || q.width > 2) break;
        form->items.push_back(q);
        // Options are collected for a one-of alone; after another question the pointer is null and
        // stray options are dropped.
        oneOf = code == EFI_IFR_ONE_OF_OP ? &form->items.back() : nullptr;
        break;
      }
      case EFI_IFR_ONE_OF_OPTION_OP:
        if (oneOf != nullptr && needs(sizeof(EFI_IFR_ONE_OF_OPTION))) {
          oneOf->options.push_back({Read<STRING_REF>(op + offsetof(EFI_IFR_ONE_OF_OPTION, Option)),
                                    Read<UINT16>(op + offsetof(EFI_IFR_ONE_OF_OPTION, Value)),
                                    op[offsetof(EFI_IFR_ONE_OF_OPTION, Flags)]});
        }
        break;
      case EFI_IFR_END_ONE_OF_OP:
        oneOf = nullptr;
        break;
      case EFI_IFR_END_FORM_SET_OP:
        // This is the one return that leaves malformed clear.
        return out;
      default:
        break;
    }
    if (out.malformed) return out;
  }
  // The walk ran out of pack before the form set's end.
  out.malformed = true;
  return out;
}

std::optional<FormSet> ReadFormSet(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle) {
  UINTN length = 0;
  // The first call passes no buffer and must answer EFI_BUFFER_TOO_SMALL with the size needed.
  // Sizes of zero or above 1 MiB are refused before anything is allocated.
  if (hii->GetForms(hii, handle, 0, &length, nullptr) != EFI_BUFFER_TOO_SMALL || length == 0 || length > (1u << 20)) {
    return std::nullopt;
  }
  std::vector<uint8_t> ifr(length);
  if (EFI_ERROR(hii->GetForms(hii, handle, 0, &length, ifr.data()))) return std::nullopt;
  FormSet set = ParseFormSet(ifr.data(), std::min<size_t>(length, ifr.size()));
  set.handle = handle;
  // A malformed set is still returned if it has at least one form, so callers that care must look
  // at the flag.
  if (set.forms.empty()) return std::nullopt;
  return set;
}

std::u16string FormString(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle, STRING_REF token, const std::u16string& language) {
  // GetString takes a pointer to non-const characters, hence the copy. An empty language is passed
  // as null.
  std::u16string lang = language;
  std::vector<CHAR16> buffer(128, 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    UINTN length = buffer.size() * sizeof(CHAR16);
    EFI_STATUS status = hii->GetString(hii, handle, token, FALSE, lang.empty() ? nullptr : reinterpret_cast<CHAR16*>(lang.data()),
                                       &length, buffer.data());
    if (status == EFI_BUFFER_TOO_SMALL && length <= 65536) {
      // Lengths are in bytes, the buffer in characters: an answer of 600 bytes gives 302
      // characters, two of them spare. The loop allows three attempts in all, then returns an
      // empty string.
      buffer.assign(length / sizeof(CHAR16) + 2, 0);
      continue;
    }
    if (status != EFI_SUCCESS) return {};
    std::u16string out;
    for (size_t i = 0; i < buffer.size() && i < length / sizeof(CHAR16) && buffer[i] != 0; ++i) out.push_back(buffer[i]);
    return out;
  }
  return {};
}

std::vector<std::u16string> FormLanguages(EFI_HII_PROTOCOL* hii, EFI_BOOT_SERVICES* bs, EFI_HII_HANDLE handle) {
  std::vector<std::u16string> out;
  EFI_STRING languages = nullptr;
  if (hii->GetPrimaryLanguages(hii, handle, &languages) != EFI_SUCCESS || languages == nullptr) return out;
  std::u16string all;
  // Reads at most 192 characters, room for 64 three-letter codes, in case the terminator is
  // missing.
  for (size_t i = 0; i < 3 * 64 && languages[i] != 0; ++i) all.push_back(languages[i]);
  // The string was allocated for the caller, who must free it; its text is already copied by now.
  bs->FreePool(languages);
  // The codes stand together without separators: "engfra" gives "eng" and "fra". An incomplete
  // code at the end is dropped.
  for (size_t i = 0; i + 3 <= all.size(); i += 3) out.push_back(all.substr(i, 3));
  return out;
}

std::vector<EFI_HII_HANDLE> AllHiiHandles(EFI_HII_PROTOCOL* hii) {
  std::vector<EFI_HII_HANDLE> handles(64);
  UINT16 length = static_cast<UINT16>(handles.size() * sizeof(EFI_HII_HANDLE));
  EFI_STATUS status = hii->FindHandles(hii, &length, handles.data());
  // The first call offers room for 64 handles. If that is too few, length comes back as the bytes
  // needed and the call is made once more.
  if (status == EFI_BUFFER_TOO_SMALL) {
    handles.resize(length / sizeof(EFI_HII_HANDLE));
    status = hii->FindHandles(hii, &length, handles.data());
  }
  if (status != EFI_SUCCESS) return {};
  // Cuts the list to the handles actually returned; the minimum keeps it from growing with null
  // entries.
  handles.resize(std::min<size_t>(handles.size(), length / sizeof(EFI_HII_HANDLE)));
  return handles;
}

}  // namespace fwp::shell
