// HiiDatabaseService on the target: the database as loaded by another implementation, with a
// package of its own registered, read back, changed and removed: strings in two languages, a
// glyph outside the built-in font's range, forms updated at two labels, the default image of
// "Setup" from this implementation's variable services, and the exported size. The package is
// removed at the end, so the checks that follow find the database as they would at boot.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/Hii.h"

namespace {

constexpr EFI_GUID kFormSetGuid = {0x6A7B8C9D, 0x0E1F, 0x4A2B, {0x9C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93}};
constexpr CHAR16 kPrivateGlyph = 0xE000;

// The IFR pack: a form set with a 4-byte "Setup", one form with a one-of (default 2) and a
// numeric (default 0x1234) between two labels 0x10.
constexpr UINT8 kIfr[] = {
    109, 0, 0, 0, 3, 0,                                                        // pack header
    0x0E, 36, 0x9D, 0x8C, 0x7B, 0x6A, 0x1F, 0x0E, 0x2B, 0x4A, 0x9C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 0x82, 0x93,
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0,                      // title 1, NvDataSize 4
    0x01, 6, 1, 0, 3, 0,                                                       // form 1
    0x1D, 4, 0x10, 0,                                                          // label 0x10
    0x05, 9, 0, 0, 1, 0, 0, 0, 0,                                              // one-of @0, width 1
    0x09, 9, 0, 0, 1, 0, 0, 0, 0,                                              // option 1
    0x09, 9, 0, 0, 2, 0, 1, 0, 0,                                              // option 2, default
    0x10, 2,                                                                   // end one-of
    0x07, 20, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0x34, 0x12,  // numeric @1, width 2
    0x1D, 4, 0x10, 0,                                                          // label 0x10
    0x0B, 2,                                                                   // end form
    0x0D, 2,                                                                   // end form set
};
static_assert(sizeof(kIfr) == 109);
constexpr UINT8 kSubtitle[] = {0x02, 4, 5, 0};
constexpr UINTN kFirstLabelEnd = 6 + 36 + 6 + 4;
constexpr UINTN kSecondLabelEnd = sizeof(kIfr) - 4;

// A string pack in the layout the database expects: language list, printable name, texts.
UINTN BuildStringPack(UINT8* out, const CHAR16* const* strings, UINT32 count) {
  UINT32 offset = 22 + 4 * count;
  UINT32 length = offset;
  for (UINT32 i = 0; i < count; ++i) length += static_cast<UINT32>(WideStrSize(strings[i]));
  MemoryCopy(out, &length, 4);
  UINT16 type = EFI_HII_STRING;
  MemoryCopy(out + 4, &type, 2);
  UINT32 fields[4] = {offset, offset + static_cast<UINT32>(WideStrSize(strings[0])), count, 0};
  MemoryCopy(out + 6, fields, sizeof fields);
  for (UINT32 i = 0; i < count; ++i) {
    MemoryCopy(out + 22 + 4 * i, &offset, 4);
    MemoryCopy(out + offset, strings[i], WideStrSize(strings[i]));
    offset += static_cast<UINT32>(WideStrSize(strings[i]));
  }
  return length;
}

struct Package {
  UINTN Count;
  const EFI_GUID* Guid;
  const VOID* Packs[3];
};

bool ReadString(EFI_HII_PROTOCOL* hii, EFI_HII_HANDLE handle, STRING_REF token, const CHAR16* language,
                const CHAR16* expected) {
  CHAR16 buffer[32] = {};
  UINTN length = sizeof buffer;
  EFI_STATUS status =
      hii->GetString(hii, handle, token, FALSE, const_cast<CHAR16*>(language), &length, buffer);
  return status == EFI_SUCCESS && length == WideStrSize(expected) &&
         MemoryCompare(buffer, expected, WideStrSize(expected)) == 0;
}

void RunHiiDatabaseServiceCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("HiiDatabaseService"), EFI_SUCCESS, "start")) return;
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_HII_PROTOCOL* hii = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&hii));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;

  // The package: IFR, a string list of two languages, one glyph.
  static UINT8 strings[256];
  const CHAR16* eng[] = {u"eng", u"English", u"Hello"};
  const CHAR16* fra[] = {u"fra", u"Francais", u"Bonjour"};
  UINTN engSize = BuildStringPack(strings, eng, 3);
  UINTN fraSize = BuildStringPack(strings + engSize, fra, 3);
  UINTN listSize = engSize + fraSize + 22;
  bs->SetMem(strings + engSize + fraSize, 22, 0);
  static UINT8 font[10 + sizeof(EFI_NARROW_GLYPH)];
  UINT32 fontLength = sizeof font;
  MemoryCopy(font, &fontLength, 4);
  font[4] = EFI_HII_FONT;
  font[5] = 0;
  font[6] = 1;
  font[7] = font[8] = font[9] = 0;
  auto* glyph = reinterpret_cast<EFI_NARROW_GLYPH*>(font + 10);
  glyph->UnicodeWeight = kPrivateGlyph;
  glyph->Attributes = 0;
  for (UINTN r = 0; r < EFI_GLYPH_HEIGHT; ++r) glyph->GlyphCol1[r] = static_cast<UINT8>(r);

  Package package = {3, &kFormSetGuid, {kIfr, strings, font}};
  EFI_HII_HANDLE handle = 0;
  status = hii->NewPack(hii, reinterpret_cast<EFI_HII_PACKAGES*>(&package), &handle);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "new-pack")) return;
  context.Expect(handle == 1, "first-handle", "handle %u", handle);

  context.Expect(ReadString(hii, handle, 2, u"eng", u"Hello") && ReadString(hii, handle, 2, u"FRA", u"Bonjour"),
                 "get-string", "token 2 does not read back in both languages");
  STRING_REF token = 0;
  status = hii->NewString(hii, nullptr, handle, &token, const_cast<CHAR16*>(u"Added"));
  context.Expect(status == EFI_SUCCESS && token == 3 && ReadString(hii, handle, 3, u"fra", u"Added"), "new-string",
                 "NewString: %r, token %u", status, token);

  CHAR16 text[] = {kPrivateGlyph, 0};
  UINT16 index = 0, width = 0;
  UINT32 state = 0;
  UINT8* rows = nullptr;
  status = hii->GetGlyph(hii, text, &index, &rows, &width, &state);
  context.Expect(status == EFI_SUCCESS && width == 8 && index == 1 && rows != nullptr && rows[3 + 18] == 18,
                 "glyph", "GetGlyph of U+E000: %r, width %u", status, width);

  // Two labels 0x10: the operation goes in after each, and the pack's Length follows.
  static UINT8 update[sizeof(EFI_HII_UPDATE_DATA) + sizeof kSubtitle];
  bs->SetMem(update, sizeof update, 0);
  update[12] = 1;  // DataCount
  MemoryCopy(update + sizeof(EFI_HII_UPDATE_DATA), kSubtitle, sizeof kSubtitle);
  status = hii->UpdateForm(hii, handle, 0x10, TRUE, reinterpret_cast<EFI_HII_UPDATE_DATA*>(update));
  static UINT8 forms[sizeof kIfr + 2 * sizeof kSubtitle];
  static UINT8 expected[sizeof kIfr + 2 * sizeof kSubtitle];
  UINTN formsLength = sizeof forms;
  EFI_STATUS got = hii->GetForms(hii, handle, 0, &formsLength, forms);
  MemoryCopy(expected, kIfr, kFirstLabelEnd);
  MemoryCopy(expected + kFirstLabelEnd, kSubtitle, sizeof kSubtitle);
  MemoryCopy(expected + kFirstLabelEnd + 4, kIfr + kFirstLabelEnd, kSecondLabelEnd - kFirstLabelEnd);
  MemoryCopy(expected + kSecondLabelEnd + 4, kSubtitle, sizeof kSubtitle);
  MemoryCopy(expected + kSecondLabelEnd + 8, kIfr + kSecondLabelEnd, sizeof kIfr - kSecondLabelEnd);
  expected[0] = sizeof expected;
  context.Expect(status == EFI_SUCCESS && got == EFI_SUCCESS && MemoryCompare(forms, expected, sizeof expected) == 0,
                 "update-form", "UpdateForm: %r, GetForms: %r", status, got);

  // The default image of "Setup" from this implementation's GetVariable.
  const UINT8 current[4] = {9, 9, 9, 9};
  status = target::ReplaceVariable(u"Setup", &kFormSetGuid, 0x06, sizeof current, current);
  EFI_HII_VARIABLE_PACK_LIST* list = nullptr;
  got = hii->GetDefaultImage(hii, handle, 0, &list);
  if (context.ExpectStatus(got, EFI_SUCCESS, "default-image")) {
    const UINT8* data = reinterpret_cast<const UINT8*>(list->VariablePack) + 28 + 12;
    context.Expect(status == EFI_SUCCESS && list->NextVariablePack == nullptr &&
                       list->VariablePack->Header.Length == 44 && data[0] == 2 && data[1] == 0x34 &&
                       data[2] == 0x12 && data[3] == 9,
                   "default-values", "SetVariable %r; data %x %x %x %x", status, data[0], data[1], data[2], data[3]);
    bs->FreePool(list);
  }
  context.RuntimeServices()->SetVariable(u"Setup", &kFormSetGuid, 0, 0, nullptr);

  UINTN size = 0;
  status = hii->ExportDatabase(hii, 0, &size, nullptr);
  // strings grew by one token (4 + 12 bytes) in each of the two packs
  UINTN required = 18 + 56 + sizeof expected + (listSize + 2 * 16) + 44 + 28;
  context.Expect(status == EFI_BUFFER_TOO_SMALL && size == required, "export-size", "%r, %u bytes (expected %u)",
                 status, static_cast<UINT32>(size), static_cast<UINT32>(required));

  status = hii->RemovePack(hii, handle);
  UINT16 handlesLength = 2;
  EFI_HII_HANDLE left = 0;
  got = hii->FindHandles(hii, &handlesLength, &left);
  context.Expect(status == EFI_SUCCESS && got == EFI_NOT_FOUND && handlesLength == 0, "remove-pack",
                 "RemovePack: %r, FindHandles: %r", status, got);
}

constinit const target::TargetCheck kHiiDatabaseServiceCheck = {
    .Driver = "HiiDatabaseService",
    .Order = target::kOrderProducer,
    .Run = RunHiiDatabaseServiceCheck,
};
FW_TARGET_CHECK(kHiiDatabaseServiceCheck);

}  // namespace
