// HiiDatabaseService over outside packs: NewPack of every pack kind, alone or as a package list,
// then the members over what was accepted (GetString, GetLine, GetForms, UpdateForm,
// ExportDatabase, GetDefaultImage, TestString, GetGlyph, the language members, NewString,
// ResetStrings, GetKeyboardLayout, FindHandles) and RemovePack of every handle. After the
// removal the database must own exactly what it owned when it started (anything more leaked).
// Accepted font and keyboard packs change the glyph store for good, so after such an input the image
// starts afresh; otherwise it goes on with the empty database.
//
// Input: a flags byte (packs = 1 + bits 0-2, bit 3: a package GUID follows), 16 parameter bytes,
// [16 GUID bytes], then the packs, each as long as its own Length field (zero-filled past the
// input; lengths past 64 KiB are cut to the input). A keyboard pack's descriptor pointer, when not
// null, is pointed at the pack's bytes after its fixed part. A string pack is a list: the string
// packs right after it join it, and a zero-length header ends it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "protocols/Hii.h"

namespace {

using fwfuzz::Finding;

struct Params {
  uint16_t token, formId, label, lineWidth, bufferBytes, index;
  uint8_t flags, mask, langPick, extra;
};

// The IFR operations of `ops`, each at least its 2-byte header and within the bytes, as the
// update data UpdateForm takes (DataCount operations after the fixed part).
std::vector<uint8_t> UpdateData(const std::vector<uint8_t>& ops, const Params& p) {
  std::vector<uint8_t> out(sizeof(EFI_HII_UPDATE_DATA), 0);
  uint16_t count = 0;
  for (size_t at = 0; at + 2 <= ops.size() && count < 64;) {
    size_t length = ops[at + 1] < 2 ? 2 : ops[at + 1];
    if (at + length > ops.size()) break;
    size_t start = out.size();
    out.insert(out.end(), ops.begin() + at, ops.begin() + at + length);
    out[start + 1] = static_cast<uint8_t>(length);
    ++count;
    at += length;
  }
  EFI_HII_UPDATE_DATA header{};
  header.FormSetUpdate = (p.flags & 1) != 0;
  header.FormCallbackHandle = 0;
  header.FormUpdate = (p.flags & 2) != 0;
  header.FormTitle = p.token;
  header.DataCount = count;
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

CHAR16* Language(const Params& p) {
  static CHAR16 eng[] = u"eng";
  static CHAR16 fra[] = u"fra";
  static CHAR16 bad[] = u"e";
  switch (p.langPick % 4) {
    case 0: return nullptr;
    case 1: return eng;
    case 2: return fra;
    default: return bad;
  }
}

void Exercise(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE h, const Params& p, const std::vector<uint8_t>& lastPack) {
  EFI_BOOT_SERVICES* bs = fwfuzz::Host::Get().bs();
  CHAR16* lang = Language(p);
  for (STRING_REF token : {p.token, static_cast<STRING_REF>(0)}) {
    UINTN length = 0;
    if (hii->GetString(hii, h, token, (p.flags & 4) != 0, lang, &length, nullptr) == EFI_BUFFER_TOO_SMALL) {
      std::vector<uint8_t> buffer(length);
      UINTN asked = length;
      if (hii->GetString(hii, h, token, (p.flags & 4) != 0, lang, &length, reinterpret_cast<CHAR16*>(buffer.data())) ==
              EFI_SUCCESS &&
          length > asked) {
        Finding("GetString wrote more than the buffer it was given");
      }
    }
  }
  {
    UINT16 index = p.index % 512;
    UINT16 bytes = p.bufferBytes % 1024;
    std::vector<uint8_t> buffer(bytes + 1);
    for (int i = 0; i < 8; ++i) {
      UINT16 length = bytes;
      if (EFI_ERROR(hii->GetLine(hii, h, p.token, &index, p.lineWidth % 256, lang, &length,
                                 reinterpret_cast<CHAR16*>(buffer.data())))) {
        break;
      }
    }
  }
  for (EFI_FORM_ID form : {p.formId, static_cast<EFI_FORM_ID>(0)}) {
    UINTN length = 0;
    if (hii->GetForms(hii, h, form, &length, nullptr) == EFI_BUFFER_TOO_SMALL) {
      std::vector<uint8_t> buffer(length);
      hii->GetForms(hii, h, form, &length, buffer.data());
    }
  }
  {
    std::vector<uint8_t> ops(lastPack.size() > 6 ? lastPack.begin() + 6 : lastPack.end(), lastPack.end());
    std::vector<uint8_t> update = UpdateData(ops, p);
    hii->UpdateForm(hii, h, p.label, (p.flags & 8) != 0, reinterpret_cast<EFI_HII_UPDATE_DATA*>(update.data()));
  }
  for (EFI_HII_HANDLE which : {h, static_cast<EFI_HII_HANDLE>(0)}) {
    UINTN size = 0;
    if (hii->ExportDatabase(hii, which, &size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      std::vector<uint8_t> buffer(size);
      hii->ExportDatabase(hii, which, &size, buffer.data());
    }
  }
  {
    EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
    if (!EFI_ERROR(hii->GetDefaultImage(hii, h, p.mask & 3, &list)) && list != nullptr) bs->FreePool(list);
  }
  {
    EFI_STRING languages = nullptr;
    if (!EFI_ERROR(hii->GetPrimaryLanguages(hii, h, &languages)) && languages != nullptr) bs->FreePool(languages);
    languages = nullptr;
    if (!EFI_ERROR(hii->GetSecondaryLanguages(hii, h, lang != nullptr ? lang : Language({.langPick = 1}), &languages)) &&
        languages != nullptr) {
      bs->FreePool(languages);
    }
  }
  {
    // The last pack's bytes after its header as text for the glyph members.
    std::vector<CHAR16> text;
    for (size_t i = 6; i + 1 < lastPack.size() && text.size() < 64; i += 2) {
      CHAR16 c = static_cast<CHAR16>(lastPack[i] | (lastPack[i + 1] << 8));
      text.push_back(c == 0 ? u' ' : c);
    }
    text.push_back(0);
    UINT32 firstMissing = 0, glyphBytes = 0;
    hii->TestString(hii, text.data(), &firstMissing, &glyphBytes);
    UINT16 index = 0, width = 0;
    UINT32 state = 0;
    for (size_t i = 0; i < text.size() + 1 && text[index] != 0; ++i) {
      UINT8* glyph = nullptr;
      if (EFI_ERROR(hii->GetGlyph(hii, text.data(), &index, &glyph, &width, &state))) break;
      if (index >= text.size()) Finding("GetGlyph moved past the string's end");
    }
  }
  if ((p.extra & 1) != 0) {
    STRING_REF ref = (p.extra & 2) != 0 ? p.token : 0;
    CHAR16 text[] = u"fuzzed";
    hii->NewString(hii, lang, h, &ref, text);
  }
  if ((p.extra & 4) != 0) hii->ResetStrings(hii, h);
  {
    UINT16 count = static_cast<UINT16>(p.extra >> 4);
    std::vector<EFI_KEY_DESCRIPTOR> keys(count + 1);
    hii->GetKeyboardLayout(hii, &count, keys.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage image("HiiDatabaseService");
  static bool running = false;
  static size_t ownedAtStart = 0;
  fwfuzz::Host& host = fwfuzz::Host::Get();
  if (!running) {
    if (EFI_ERROR(image.Begin())) Finding("HiiDatabaseService did not start");
    running = true;
    ownedAtStart = image.OwnedBlocks();
  }
  auto* hii = host.Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
  auto as = image.AsRunning();

  fwfuzz::Bytes in(data, size);
  const uint8_t flags = in.u8();
  Params p{};
  p.token = in.u16();
  p.formId = in.u16();
  p.label = in.u16();
  p.lineWidth = in.u16();
  p.bufferBytes = in.u16();
  p.index = in.u16();
  p.flags = in.u8();
  p.mask = in.u8();
  p.langPick = in.u8();
  p.extra = in.u8();
  EFI_GUID guid{};
  const bool withGuid = (flags & 8) != 0;
  if (withGuid) {
    std::vector<uint8_t> g = in.take(sizeof guid);
    g.resize(sizeof guid, 0);
    std::memcpy(&guid, g.data(), sizeof guid);
  }

  std::vector<std::vector<uint8_t>> packs;
  std::vector<std::vector<uint8_t>> descriptors;
  bool changesGlyphs = false;
  const size_t wanted = 1 + (flags & 7);
  // One pack from the input, as long as its Length says.
  auto next = [&in]() {
    std::vector<uint8_t> head = in.take(6);
    head.resize(6, 0);
    uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
    std::vector<uint8_t> pack = head;
    size_t body = length > 6 ? length - 6 : 0;
    std::vector<uint8_t> rest = in.take(body);
    pack.insert(pack.end(), rest.begin(), rest.end());
    if (length > 0x10000) {
      length = static_cast<uint32_t>(pack.size());
      std::memcpy(pack.data(), &length, 4);
    }
    if (pack.size() < length) pack.resize(length, 0);
    return pack;
  };
  while (packs.size() < wanted && !in.empty()) {
    std::vector<uint8_t> pack = next();
    uint16_t type = static_cast<uint16_t>(pack[4] | (pack[5] << 8));
    if (type == EFI_HII_STRING && pack[0] + pack[1] + pack[2] + pack[3] != 0) {
      // String packs come as a list ended by a pack header of length 0: the string packs that
      // follow in the input join it.
      while (in.left() >= 6 && data[size - in.left() + 4] == EFI_HII_STRING && data[size - in.left() + 5] == 0) {
        std::vector<uint8_t> more = next();
        if (more[0] + more[1] + more[2] + more[3] == 0) break;
        pack.insert(pack.end(), more.begin(), more.end());
      }
      pack.insert(pack.end(), 6, 0);
    }
    changesGlyphs |= type == EFI_HII_FONT || type == EFI_HII_KEYBOARD;
    if (type == EFI_HII_KEYBOARD && pack.size() >= sizeof(EFI_HII_KEYBOARD_PACK)) {
      // A keyboard pack points at its descriptors, outside the pack: a non-null pointer is made
      // to point at DescriptorCount descriptors, the pack's bytes after its fixed part.
      uint32_t pointer = 0;
      std::memcpy(&pointer, pack.data() + 6, 4);
      if (pointer != 0) {
        auto& keys = descriptors.emplace_back(pack.begin() + sizeof(EFI_HII_KEYBOARD_PACK), pack.end());
        keys.resize(std::max(keys.size(), pack[10] * sizeof(EFI_KEY_DESCRIPTOR)) + 1, 0);
        pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(keys.data()));
        std::memcpy(pack.data() + 6, &pointer, 4);
      }
    }
    packs.push_back(std::move(pack));
  }
  if (packs.empty()) packs.push_back(std::vector<uint8_t>(6, 0));

  std::vector<uint8_t> list(sizeof(EFI_HII_PACKAGES) + packs.size() * sizeof(void*));
  auto* packages = reinterpret_cast<EFI_HII_PACKAGES*>(list.data());
  packages->NumberOfPackages = packs.size();
  packages->GuidId = withGuid ? &guid : nullptr;
  for (size_t i = 0; i < packs.size(); ++i) {
    HiiPackagePointers(packages)[i] = reinterpret_cast<EFI_HII_PACK_HEADER*>(packs[i].data());
  }
  EFI_HII_HANDLE handle = 0;
  const bool accepted = !EFI_ERROR(hii->NewPack(hii, packages, &handle));
  if (accepted) Exercise(hii, handle, p, packs.back());

  // Remove every handle: the database must be back to what it owned at its start.
  UINT16 length = 0;
  if (hii->FindHandles(hii, &length, nullptr) != EFI_NOT_FOUND && length != 0) {
    std::vector<EFI_HII_HANDLE> handles(length / 2);
    if (EFI_ERROR(hii->FindHandles(hii, &length, handles.data()))) Finding("FindHandles failed with the size it asked for");
    for (EFI_HII_HANDLE h : handles) {
      if (EFI_ERROR(hii->RemovePack(hii, h))) Finding("RemovePack of a handle FindHandles listed failed");
    }
  }
  if (image.OwnedBlocks() != ownedAtStart) Finding("the database owns more memory after every handle was removed");
  if (accepted && changesGlyphs) {
    image.End();
    running = false;
  }
  return 0;
}
