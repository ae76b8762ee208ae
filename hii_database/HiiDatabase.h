// Private records of the HII database: the service instance that embeds EFI_HII_PROTOCOL, the
// handle registry, the per-handle package records, and the glyph store; and the internal
// operations the members share.
//
// A package record holds one IFR pack (its header included) immediately followed by one string
// pack list (its 22-byte terminator included). Everything stored has been validated on the way
// in (NewPack, UpdateForm) or built by the database itself, and the readers still walk it with
// the bounded helpers of PackFormat.h.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/FormCallback.h"
#include "protocols/Hii.h"

inline constexpr UINT32 HII_SERVICE_SIGNATURE = 0x50696948;  // "HiiP"

inline constexpr UINT32 kLanguageCodeChars = 3;
inline constexpr UINT32 kKeyNumberCount = 106;   // key numbers 0 to 105
inline constexpr UINT32 kMaxKeyDescriptors = 105;
inline constexpr UINTN kGlyphSlots = 65536;
inline constexpr UINT32 kStringListTerminatorBytes = sizeof(EFI_HII_STRING_PACK);
inline constexpr UINT32 kMadeUpIfrBytes = sizeof(EFI_HII_IFR_PACK) + sizeof(EFI_IFR_FORM_SET) + sizeof(EFI_IFR_END_FORM_SET);
static_assert(kMadeUpIfrBytes == 44);

struct PackageRecord {
  EFI_HII_HANDLE Handle;
  EFI_GUID PackageGuid;     // the GuidId of the registration, zeros when none was given
  UINT8 HandlesCopy[sizeof(EFI_HII_HANDLE_PACK)];
  UINT32 IfrBytes;
  UINT32 StringBytes;
  // IfrBytes of IFR pack, then StringBytes of string pack list
  UINT8* Ifr() { return reinterpret_cast<UINT8*>(this + 1); }
  UINT8* Strings() { return Ifr() + IfrBytes; }
};

struct HandleEntry {
  PackageRecord* Package;
  EFI_HII_HANDLE Handle;
  UINT32 StringCount;  // string count at registration; ResetStrings truncates back to it
  HandleEntry* Next;
};

// The system-wide font and the keyboard layouts. Allocated once at entry and every byte written
// by GlyphStoreInitialize.
struct GlyphStore {
  EFI_NARROW_GLYPH NarrowTable[kGlyphSlots];
  EFI_WIDE_GLYPH WideTable[kGlyphSlots];
  EFI_KEY_DESCRIPTOR FirstKeyLayout[kKeyNumberCount];
  EFI_KEY_DESCRIPTOR LatestKeyLayout[kKeyNumberCount];
  BOOLEAN FirstKeyLayoutLoaded;
  // Where GetGlyph leaves a non-spacing character combined with the characters after it; valid
  // until the next GetGlyph call. The tables themselves never change for a combination.
  EFI_WIDE_GLYPH Combined;
};

struct HiiServiceInstance {
  UINT32 Signature;
  GlyphStore* Glyphs;
  HandleEntry* FirstHandleEntry;
  EFI_HII_PROTOCOL Hii;
};

inline HiiServiceInstance* InstanceFromHii(EFI_HII_PROTOCOL* hii) {
  return RecordFromField<HiiServiceInstance>(hii, offsetof(HiiServiceInstance, Hii));
}

// ---- registry (Registry.cpp) ----
HandleEntry* FindHandleEntry(HiiServiceInstance* instance, EFI_HII_HANDLE handle);
// The record of a member's handle: null for a null This, an unknown handle, or an entry without one.
PackageRecord* HandleRecord(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE handle);
// A zero-filled record with room for the given parts; null when the size cannot be held or the
// allocation fails.
PackageRecord* PackageRecordAllocate(UINT64 ifrBytes, UINT64 stringBytes);
// A record allocated as PackageRecordAllocate does, carrying `old`'s handle, package GUID and
// handles pack; the caller fills its IFR and strings.
PackageRecord* PackageRecordDerive(const PackageRecord* old, UINT64 ifrBytes, UINT64 stringBytes);
// Puts `replacement` in place of the record of the entry with handle `handle` and frees the old.
void PackageRecordReplace(HiiServiceInstance* instance, EFI_HII_HANDLE handle, PackageRecord* replacement);
// The size of the stored string pack list at `list` (bounded by `limit`): its packs up to the
// terminator, or up to the first pack that does not fit, plus the 22 bytes of a terminator.
UINT32 StoredStringListSize(const UINT8* list, UINT32 limit);
// The record whose string packs serve `record`; *stringCount gets that record's entry's
// StringCount when the strings belong to another entry (left alone otherwise).
PackageRecord* ResolveStringPackage(HiiServiceInstance* instance, PackageRecord* record, UINT32* stringCount);
// The first form set of a record's IFR, or null when it has none.
const EFI_IFR_FORM_SET* RecordFormSet(PackageRecord* record);

// ---- variables (VariableRead.cpp) ----
// The form callback interface named by a form set's CallbackHandle, or null.
EFI_FORM_CALLBACK_PROTOCOL* FormCallbackLookup(UINT64 callbackHandle);
// GetVariable that succeeds only for a variable of exactly `size` bytes.
EFI_STATUS ReadExactVariable(const CHAR16* name, const EFI_GUID* guid, UINTN size, VOID* buffer);
// The name of a variable store, widened to CHAR16 with its 0, into `name` (room for 256).
UINT32 WidenVariableName(const EFI_IFR_VARSTORE* store, CHAR16* name);
inline constexpr UINT32 kMaxVariableNameChars = 256;
// Writes a variable pack's header and its name (nameChars characters and the 0) at `out`, its
// Length counting `dataSize` bytes of data; returns where the data goes.
UINT8* WriteVariablePackHeader(UINT8* out, const EFI_GUID* guid, UINT16 id, const CHAR16* name, UINT32 nameChars,
                               UINT32 dataSize);

// ---- strings (Languages.cpp, Strings.cpp, StringRebuild.cpp) ----
// The first three characters of `language` (stopping at its 0), 0-terminated.
void LanguageCodeCopy(const CHAR16* language, CHAR16 code[kLanguageCodeChars + 1]);
EFI_STATUS LanguageListMatch(const UINT8* pack, const CHAR16* wanted);
// The first pack of a stored list whose language list matches `wanted`, or null.
const UINT8* FindLanguagePack(PackageRecord* record, const CHAR16* wanted);
EFI_STATUS RebuildStringPackage(EFI_HII_PROTOCOL* This, const CHAR16* language, EFI_HII_HANDLE handle,
                                STRING_REF* reference, const CHAR16* newString, bool reset);

// ---- glyphs and keyboards (Glyphs.cpp, Keyboard.cpp) ----
// Every glyph slot empty with the fill pattern in its bitmaps; everything else zero.
void GlyphStoreInitialize(GlyphStore* store);
void MergeFontPack(GlyphStore* store, const UINT8* fontPack);
void MergeKeyboardPack(GlyphStore* store, const UINT8* keyboardPack);

// ---- the members ----
EFI_STATUS EFIAPI HiiNewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle);
EFI_STATUS EFIAPI HiiRemovePack(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
EFI_STATUS EFIAPI HiiFindHandles(EFI_HII_PROTOCOL* This, UINT16* HandleBufferLength, EFI_HII_HANDLE* Handle);
EFI_STATUS EFIAPI HiiExportDatabase(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize, VOID* Buffer);
EFI_STATUS EFIAPI HiiTestString(EFI_HII_PROTOCOL* This, CHAR16* StringToTest, UINT32* FirstMissing,
                                UINT32* GlyphBufferSize);
EFI_STATUS EFIAPI HiiGetGlyph(EFI_HII_PROTOCOL* This, CHAR16* Source, UINT16* Index, UINT8** GlyphBuffer,
                              UINT16* BitWidth, UINT32* InternalStatus);
EFI_STATUS EFIAPI HiiGlyphToBlt(EFI_HII_PROTOCOL* This, UINT8* GlyphBuffer, EFI_UGA_PIXEL Foreground,
                                EFI_UGA_PIXEL Background, UINTN Count, UINTN Width, UINTN Height,
                                EFI_UGA_PIXEL* BltBuffer);
EFI_STATUS EFIAPI HiiNewString(EFI_HII_PROTOCOL* This, CHAR16* Language, EFI_HII_HANDLE Handle,
                               STRING_REF* Reference, CHAR16* NewString);
EFI_STATUS EFIAPI HiiGetPrimaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_STRING* LanguageString);
EFI_STATUS EFIAPI HiiGetSecondaryLanguages(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, CHAR16* PrimaryLanguage,
                                           EFI_STRING* LanguageString);
EFI_STATUS EFIAPI HiiGetString(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw,
                               CHAR16* LanguageString, UINTN* BufferLength, EFI_STRING StringBuffer);
EFI_STATUS EFIAPI HiiResetStrings(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
EFI_STATUS EFIAPI HiiGetLine(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, UINT16* Index,
                             UINT16 LineWidth, CHAR16* LanguageString, UINT16* BufferLength, EFI_STRING StringBuffer);
EFI_STATUS EFIAPI HiiGetForms(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, UINTN* BufferLength,
                              UINT8* Buffer);
EFI_STATUS EFIAPI HiiGetDefaultImage(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                                     EFI_HII_VARIABLE_PACK_LIST** VariablePackList);
EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label, BOOLEAN AddData,
                                EFI_HII_UPDATE_DATA* Data);
EFI_STATUS EFIAPI HiiGetKeyboardLayout(EFI_HII_PROTOCOL* This, UINT16* DescriptorCount,
                                       EFI_KEY_DESCRIPTOR* Descriptor);
