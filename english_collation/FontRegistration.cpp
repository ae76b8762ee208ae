// Font and language registration: for every font provider the language variables are brought up
// to date ("Lang" only when it does not exist yet, "LangCodes" when the code is missing from it,
// "BackupLang" only with a newly created "LangCodes"), and its glyphs are packed into an HII font
// pack and handed to NewPack.
#include "EnglishCollation.h"
#include "efi/GlobalVariable.h"
#include "protocols/FontProvider.h"
#include "protocols/Hii.h"

namespace {

constexpr UINT32 kLanguageVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kLanguageCodeSize = 3;

CHAR16 kLangName[] = u"Lang";
CHAR16 kLangCodesName[] = u"LangCodes";
CHAR16 kBackupLangName[] = u"BackupLang";

EFI_STATUS WriteLanguageVariable(CHAR16* name, UINTN size, const VOID* data) {
  return TheRuntimeServices->SetVariable(name, &EFI_GLOBAL_VARIABLE, kLanguageVariableAttributes, size,
                                         const_cast<VOID*>(data));
}

// The first provider's language becomes the platform language, but only when none was set.
void RecordCurrentLanguage(const CHAR8* language) {
  UINT8 current[kLanguageCodeSize];
  UINTN size = sizeof(current);
  EFI_STATUS status = TheRuntimeServices->GetVariable(kLangName, &EFI_GLOBAL_VARIABLE, nullptr, &size, current);
  if (status == EFI_NOT_FOUND) WriteLanguageVariable(kLangName, kLanguageCodeSize, language);
}

// Appends the language to "LangCodes" unless one of its three-byte codes already equals it;
// creates "LangCodes" and "BackupLang" when there is no "LangCodes" yet. Returns an error only
// when the read buffer cannot be allocated; variable failures are not looked at.
EFI_STATUS RecordLanguageCode(const CHAR8* language) {
  UINTN size = 0;
  EFI_STATUS probe = TheRuntimeServices->GetVariable(kLangCodesName, &EFI_GLOBAL_VARIABLE, nullptr, &size, nullptr);
  if (size > ~static_cast<UINTN>(0) - kLanguageCodeSize) return EFI_OUT_OF_RESOURCES;
  auto* codes = static_cast<UINT8*>(PoolAllocate(size + kLanguageCodeSize));
  if (codes == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS status = probe;
  if (probe == EFI_BUFFER_TOO_SMALL) {
    status = TheRuntimeServices->GetVariable(kLangCodesName, &EFI_GLOBAL_VARIABLE, nullptr, &size, codes);
  }
  if (status == EFI_SUCCESS) {
    // Only whole codes count: a trailing fragment shorter than a code is never equal.
    bool known = false;
    for (UINTN offset = 0; offset + kLanguageCodeSize <= size && !known; offset += kLanguageCodeSize) {
      known = MemoryCompare(codes + offset, language, kLanguageCodeSize) == 0;
    }
    if (!known) {
      TheBootServices->CopyMem(codes + size, const_cast<CHAR8*>(language), kLanguageCodeSize);
      WriteLanguageVariable(kLangCodesName, size + kLanguageCodeSize, codes);
    }
  } else if (status == EFI_NOT_FOUND) {
    WriteLanguageVariable(kLangCodesName, kLanguageCodeSize, language);
    WriteLanguageVariable(kBackupLangName, kLanguageCodeSize, language);
  }
  TheBootServices->FreePool(codes);
  return EFI_SUCCESS;
}

// Builds the provider's font pack and registers it. Returns NewPack's status, or the
// allocation's status when the pack cannot be built (*allocationFailed is then set).
EFI_STATUS RegisterFont(EFI_HII_PROTOCOL* hii, const FONT_PROVIDER_PROTOCOL* provider, bool* allocationFailed) {
  // A list that is absent counts as empty whatever its count says.
  UINT16 narrowCount = provider->NarrowGlyphList != nullptr ? provider->NarrowCount : 0;
  UINT16 wideCount = provider->WideGlyphList != nullptr ? provider->WideCount : 0;
  UINTN narrowBytes = sizeof(EFI_NARROW_GLYPH) * narrowCount;
  UINTN wideBytes = sizeof(EFI_WIDE_GLYPH) * wideCount;
  UINTN length = sizeof(EFI_HII_FONT_PACK) + narrowBytes + wideBytes;

  VOID* buffer = nullptr;
  EFI_STATUS status = TheBootServices->AllocatePool(EfiBootServicesData, length, &buffer);
  if (EFI_ERROR(status) || buffer == nullptr) {
    *allocationFailed = true;
    return EFI_ERROR(status) ? status : EFI_OUT_OF_RESOURCES;
  }
  auto* pack = static_cast<EFI_HII_FONT_PACK*>(buffer);
  pack->Header.Length = static_cast<UINT32>(length);
  pack->Header.Type = EFI_HII_FONT;
  pack->NumberOfNarrowGlyphs = narrowCount;
  pack->NumberOfWideGlyphs = wideCount;
  UINT8* glyphs = reinterpret_cast<UINT8*>(pack + 1);
  if (narrowBytes != 0) TheBootServices->CopyMem(glyphs, provider->NarrowGlyphList, narrowBytes);
  if (wideBytes != 0) TheBootServices->CopyMem(glyphs + narrowBytes, provider->WideGlyphList, wideBytes);

  // One pack, no package GUID: a font-only registration creates no HII handle.
  struct {
    EFI_HII_PACKAGES Packages;
    EFI_HII_PACK_HEADER* Pack;
  } list = {{1, nullptr}, &pack->Header};
  static_assert(sizeof(list) == sizeof(EFI_HII_PACKAGES) + sizeof(EFI_HII_PACK_HEADER*));
  EFI_HII_HANDLE handle = 0;
  status = hii->NewPack(hii, &list.Packages, &handle);
  // The database has copied the glyphs into its own store; nothing refers to the pack now.
  TheBootServices->FreePool(pack);
  return status;
}

}  // namespace

EFI_STATUS RegisterFontsAndLanguages() {
  UINTN handleCount = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status =
      TheBootServices->LocateHandleBuffer(ByProtocol, &FONT_PROVIDER_PROTOCOL_GUID, nullptr, &handleCount, &handles);
  if (EFI_ERROR(status) || handleCount == 0 || handles == nullptr) {
    if (!EFI_ERROR(status) && handles != nullptr) TheBootServices->FreePool(handles);
    return EFI_NOT_FOUND;
  }

  EFI_HII_PROTOCOL* hii = nullptr;
  status = TheBootServices->LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&hii));
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(handles);
    return status;
  }

  EFI_STATUS result = EFI_SUCCESS;
  for (UINTN i = 0; i < handleCount; ++i) {
    FONT_PROVIDER_PROTOCOL* provider = nullptr;
    if (EFI_ERROR(TheBootServices->HandleProtocol(handles[i], &FONT_PROVIDER_PROTOCOL_GUID,
                                                  reinterpret_cast<VOID**>(&provider))) ||
        provider == nullptr) {
      result = EFI_LOAD_ERROR;
      break;
    }
    // A provider without a language has nothing to record; its glyphs are still registered.
    if (provider->FontLanguage != nullptr) {
      RecordCurrentLanguage(provider->FontLanguage);
      if (EFI_ERROR(RecordLanguageCode(provider->FontLanguage))) {
        result = EFI_OUT_OF_RESOURCES;
        break;
      }
    }
    bool allocationFailed = false;
    result = RegisterFont(hii, provider, &allocationFailed);
    if (allocationFailed) break;
  }
  TheBootServices->FreePool(handles);
  return result;
}
