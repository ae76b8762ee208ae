// The pack-based human-interface database: EFI_HII_PROTOCOL, its 17 members in slot order, and
// every byte format that crosses it (packs, package lists, IFR operations, variable packs, the
// exported database, string packs, glyphs, font and keyboard packs, form update data).
// All pack formats are little-endian and packed; the in-memory lists (EFI_HII_PACKAGES,
// EFI_HII_VARIABLE_PACK_LIST) are made of 32-bit pointers and UINTNs.
#pragma once

#include "efi/Efi.h"
#include "efi/GlobalVariable.h"

inline constexpr EFI_GUID EFI_HII_PROTOCOL_GUID = {
    0xEA816D2C, 0xCEE5, 0x4F02, {0x99, 0xB5, 0xD3, 0x90, 0x5C, 0xBB, 0xD0, 0x77}};

typedef UINT16 EFI_HII_HANDLE;
typedef UINT16 STRING_REF;
typedef UINT32 RELOFST;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_FORM_LABEL;
typedef CHAR16* EFI_STRING;

// ---- packs ----
inline constexpr UINT16 EFI_HII_FONT = 1;
inline constexpr UINT16 EFI_HII_STRING = 2;
inline constexpr UINT16 EFI_HII_IFR = 3;
inline constexpr UINT16 EFI_HII_KEYBOARD = 4;
inline constexpr UINT16 EFI_HII_HANDLES = 5;
inline constexpr UINT16 EFI_HII_VARIABLE = 6;
inline constexpr UINT16 EFI_HII_DEVICE_PATH = 7;

#pragma pack(push, 1)
struct EFI_HII_PACK_HEADER {
  UINT32 Length;  // the whole pack in bytes, this header included
  UINT16 Type;
};
static_assert(sizeof(EFI_HII_PACK_HEADER) == 6);
static_assert(offsetof(EFI_HII_PACK_HEADER, Type) == 4);
#pragma pack(pop)

// What a caller hands to NewPack: NumberOfPackages pointers to packs follow GuidId.
struct EFI_HII_PACKAGES {
  UINTN NumberOfPackages;
  EFI_GUID* GuidId;  // may be null
  // EFI_HII_PACK_HEADER* Packs[NumberOfPackages] follow
};
static_assert(sizeof(EFI_HII_PACKAGES) == 8);
static_assert(offsetof(EFI_HII_PACKAGES, GuidId) == 4);

// The packs of an EFI_HII_PACKAGES block, right after its two fixed fields.
inline EFI_HII_PACK_HEADER** HiiPackagePointers(EFI_HII_PACKAGES* packages) {
  return reinterpret_cast<EFI_HII_PACK_HEADER**>(packages + 1);
}

#pragma pack(push, 1)
struct EFI_HII_HANDLE_PACK {
  EFI_HII_PACK_HEADER Header;  // Type EFI_HII_HANDLES, Length 26
  UINT32 ImageHandle;
  UINT32 DeviceHandle;
  UINT32 ControllerHandle;
  UINT32 CallbackHandle;
  UINT32 COBExportHandle;
};
static_assert(sizeof(EFI_HII_HANDLE_PACK) == 26);
static_assert(offsetof(EFI_HII_HANDLE_PACK, ImageHandle) == 6);
static_assert(offsetof(EFI_HII_HANDLE_PACK, COBExportHandle) == 22);

// An IFR pack: this header, then IFR operations up to and including EFI_IFR_END_FORM_SET.
struct EFI_HII_IFR_PACK {
  EFI_HII_PACK_HEADER Header;  // Type EFI_HII_IFR
};
static_assert(sizeof(EFI_HII_IFR_PACK) == 6);

// ---- IFR operations ----
inline constexpr UINT8 EFI_IFR_FORM_OP = 0x01;
inline constexpr UINT8 EFI_IFR_SUBTITLE_OP = 0x02;
inline constexpr UINT8 EFI_IFR_TEXT_OP = 0x03;
inline constexpr UINT8 EFI_IFR_ONE_OF_OP = 0x05;
inline constexpr UINT8 EFI_IFR_CHECKBOX_OP = 0x06;
inline constexpr UINT8 EFI_IFR_NUMERIC_OP = 0x07;
inline constexpr UINT8 EFI_IFR_ONE_OF_OPTION_OP = 0x09;
inline constexpr UINT8 EFI_IFR_END_FORM_OP = 0x0B;
inline constexpr UINT8 EFI_IFR_END_FORM_SET_OP = 0x0D;
inline constexpr UINT8 EFI_IFR_FORM_SET_OP = 0x0E;
inline constexpr UINT8 EFI_IFR_END_ONE_OF_OP = 0x10;
inline constexpr UINT8 EFI_IFR_LABEL_OP = 0x1D;
inline constexpr UINT8 EFI_IFR_VARSTORE_OP = 0x24;
inline constexpr UINT8 EFI_IFR_VARSTORE_SELECT_OP = 0x25;

// Flags of check boxes and one-of options.
inline constexpr UINT8 EFI_IFR_FLAG_DEFAULT = 0x01;
inline constexpr UINT8 EFI_IFR_FLAG_MANUFACTURING = 0x02;

struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length;  // the whole operation in bytes
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  STRING_REF FormSetTitle;
  STRING_REF Help;
  EFI_PHYSICAL_ADDRESS CallbackHandle;  // a handle with EFI_FORM_CALLBACK_PROTOCOL, or 0
  UINT16 Class;
  UINT16 SubClass;
  UINT16 NvDataSize;  // size of the form set's own variable "Setup"
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 36);
static_assert(offsetof(EFI_IFR_FORM_SET, Guid) == 2);
static_assert(offsetof(EFI_IFR_FORM_SET, FormSetTitle) == 18);
static_assert(offsetof(EFI_IFR_FORM_SET, Help) == 20);
static_assert(offsetof(EFI_IFR_FORM_SET, CallbackHandle) == 22);
static_assert(offsetof(EFI_IFR_FORM_SET, Class) == 30);
static_assert(offsetof(EFI_IFR_FORM_SET, SubClass) == 32);
static_assert(offsetof(EFI_IFR_FORM_SET, NvDataSize) == 34);

struct EFI_IFR_END_FORM_SET {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END_FORM_SET) == 2);

// The variable's 8-bit name with its terminating 0 follows; Length = 22 + the name's bytes.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT16 VarId;
  UINT16 Size;
};
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);
static_assert(offsetof(EFI_IFR_VARSTORE, Guid) == 2);
static_assert(offsetof(EFI_IFR_VARSTORE, VarId) == 18);
static_assert(offsetof(EFI_IFR_VARSTORE, Size) == 20);

struct EFI_IFR_VARSTORE_SELECT {
  EFI_IFR_OP_HEADER Header;
  UINT16 VarId;
};
static_assert(sizeof(EFI_IFR_VARSTORE_SELECT) == 4);
static_assert(offsetof(EFI_IFR_VARSTORE_SELECT, VarId) == 2);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  UINT16 FormId;
  STRING_REF FormTitle;
};
static_assert(sizeof(EFI_IFR_FORM) == 6);
static_assert(offsetof(EFI_IFR_FORM, FormId) == 2);
static_assert(offsetof(EFI_IFR_FORM, FormTitle) == 4);

struct EFI_IFR_END_FORM {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END_FORM) == 2);

struct EFI_IFR_SUBTITLE {
  EFI_IFR_OP_HEADER Header;
  STRING_REF SubTitle;
};
static_assert(sizeof(EFI_IFR_SUBTITLE) == 4);

struct EFI_IFR_TEXT {
  EFI_IFR_OP_HEADER Header;
  STRING_REF Help;
  STRING_REF Text;
  STRING_REF TextTwo;
  UINT8 Flags;
  UINT16 Key;
};
static_assert(sizeof(EFI_IFR_TEXT) == 11);
static_assert(offsetof(EFI_IFR_TEXT, Flags) == 8);

// QuestionId is the answer's byte offset in its variable.
struct EFI_IFR_ONE_OF {
  EFI_IFR_OP_HEADER Header;
  UINT16 QuestionId;
  UINT8 Width;
  STRING_REF Prompt;
  STRING_REF Help;
};
static_assert(sizeof(EFI_IFR_ONE_OF) == 9);
static_assert(offsetof(EFI_IFR_ONE_OF, QuestionId) == 2);
static_assert(offsetof(EFI_IFR_ONE_OF, Width) == 4);
static_assert(offsetof(EFI_IFR_ONE_OF, Prompt) == 5);
static_assert(offsetof(EFI_IFR_ONE_OF, Help) == 7);

struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  STRING_REF Option;
  UINT16 Value;
  UINT8 Flags;
  UINT16 Key;
};
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 9);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Option) == 2);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Value) == 4);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Flags) == 6);
static_assert(offsetof(EFI_IFR_ONE_OF_OPTION, Key) == 7);

struct EFI_IFR_END_ONE_OF {
  EFI_IFR_OP_HEADER Header;
};
static_assert(sizeof(EFI_IFR_END_ONE_OF) == 2);

struct EFI_IFR_CHECKBOX {
  EFI_IFR_OP_HEADER Header;
  UINT16 QuestionId;
  UINT8 Width;
  STRING_REF Prompt;
  STRING_REF Help;
  UINT8 Flags;
  UINT16 Key;
};
static_assert(sizeof(EFI_IFR_CHECKBOX) == 12);
static_assert(offsetof(EFI_IFR_CHECKBOX, QuestionId) == 2);
static_assert(offsetof(EFI_IFR_CHECKBOX, Width) == 4);
static_assert(offsetof(EFI_IFR_CHECKBOX, Flags) == 9);
static_assert(offsetof(EFI_IFR_CHECKBOX, Key) == 10);

struct EFI_IFR_NUMERIC {
  EFI_IFR_OP_HEADER Header;
  UINT16 QuestionId;
  UINT8 Width;
  STRING_REF Prompt;
  STRING_REF Help;
  UINT8 Flags;
  UINT16 Key;
  UINT16 Minimum;
  UINT16 Maximum;
  UINT16 Step;
  UINT16 Default;
};
static_assert(sizeof(EFI_IFR_NUMERIC) == 20);
static_assert(offsetof(EFI_IFR_NUMERIC, QuestionId) == 2);
static_assert(offsetof(EFI_IFR_NUMERIC, Width) == 4);
static_assert(offsetof(EFI_IFR_NUMERIC, Flags) == 9);
static_assert(offsetof(EFI_IFR_NUMERIC, Minimum) == 12);
static_assert(offsetof(EFI_IFR_NUMERIC, Maximum) == 14);
static_assert(offsetof(EFI_IFR_NUMERIC, Step) == 16);
static_assert(offsetof(EFI_IFR_NUMERIC, Default) == 18);

struct EFI_IFR_LABEL {
  EFI_IFR_OP_HEADER Header;
  UINT16 LabelId;
};
static_assert(sizeof(EFI_IFR_LABEL) == 4);
static_assert(offsetof(EFI_IFR_LABEL, LabelId) == 2);

// ---- variable packs ----
// The CHAR16 name (0-terminated, VariableNameLength bytes) follows, then the variable's data.
// Length = 28 + VariableNameLength + the data's size.
struct EFI_HII_VARIABLE_PACK {
  EFI_HII_PACK_HEADER Header;  // Type EFI_HII_VARIABLE
  EFI_GUID VariableGuid;
  UINT32 VariableNameLength;
  UINT16 VariableId;
};
static_assert(sizeof(EFI_HII_VARIABLE_PACK) == 28);
static_assert(offsetof(EFI_HII_VARIABLE_PACK, VariableGuid) == 6);
static_assert(offsetof(EFI_HII_VARIABLE_PACK, VariableNameLength) == 22);
static_assert(offsetof(EFI_HII_VARIABLE_PACK, VariableId) == 26);
#pragma pack(pop)

// One node of the list GetDefaultImage returns; the whole list is a single pool allocation.
struct EFI_HII_VARIABLE_PACK_LIST {
  EFI_HII_VARIABLE_PACK_LIST* NextVariablePack;  // null in the last node
  EFI_HII_VARIABLE_PACK* VariablePack;
};
static_assert(sizeof(EFI_HII_VARIABLE_PACK_LIST) == 8);
static_assert(offsetof(EFI_HII_VARIABLE_PACK_LIST, VariablePack) == 4);

#pragma pack(push, 1)
// ---- the exported database ----
// A device path pack: this header then a device path (in an export, the 4-byte end node).
struct EFI_HII_DEVICE_PATH_PACK {
  EFI_HII_PACK_HEADER Header;  // Type EFI_HII_DEVICE_PATH
};
static_assert(sizeof(EFI_HII_DEVICE_PATH_PACK) == 6);

// NumberOfHiiDataTables EFI_HII_DATA_TABLEs follow, one after the other.
struct EFI_HII_EXPORT_TABLE {
  UINT16 NumberOfHiiDataTables;
  EFI_GUID Revision;  // always EFI_HII_PROTOCOL_GUID
};
static_assert(sizeof(EFI_HII_EXPORT_TABLE) == 18);
static_assert(offsetof(EFI_HII_EXPORT_TABLE, Revision) == 2);

// All offsets count from the first byte of this header.
struct EFI_HII_DATA_TABLE {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID PackageGuid;
  UINT32 DataTableSize;
  UINT32 IfrDataOffset;
  UINT32 StringDataOffset;
  UINT32 VariableDataOffset;
  UINT32 DevicePathOffset;
  UINT32 NumberOfVariableData;
  UINT32 NumberOfLanguages;
};
static_assert(sizeof(EFI_HII_DATA_TABLE) == 46);
static_assert(offsetof(EFI_HII_DATA_TABLE, PackageGuid) == 2);
static_assert(offsetof(EFI_HII_DATA_TABLE, DataTableSize) == 18);
static_assert(offsetof(EFI_HII_DATA_TABLE, IfrDataOffset) == 22);
static_assert(offsetof(EFI_HII_DATA_TABLE, StringDataOffset) == 26);
static_assert(offsetof(EFI_HII_DATA_TABLE, VariableDataOffset) == 30);
static_assert(offsetof(EFI_HII_DATA_TABLE, DevicePathOffset) == 34);
static_assert(offsetof(EFI_HII_DATA_TABLE, NumberOfVariableData) == 38);
static_assert(offsetof(EFI_HII_DATA_TABLE, NumberOfLanguages) == 42);

// ---- string packs ----
// One language. NumStringPointers RELOFSTs follow this header; then the strings, CHAR16 and
// 0-terminated, back to back. Every offset counts from the pack's first byte.
// A string pack list is one or more string packs closed by a 22-byte all-zero pack.
struct EFI_HII_STRING_PACK {
  EFI_HII_PACK_HEADER Header;       // Type EFI_HII_STRING
  RELOFST LanguageNameString;       // primary code then secondary codes, 3 characters each
  RELOFST PrintableLanguageName;    // the language's name for display
  UINT32 NumStringPointers;
  UINT32 Attributes;
};
static_assert(sizeof(EFI_HII_STRING_PACK) == 22);
static_assert(offsetof(EFI_HII_STRING_PACK, LanguageNameString) == 6);
static_assert(offsetof(EFI_HII_STRING_PACK, PrintableLanguageName) == 10);
static_assert(offsetof(EFI_HII_STRING_PACK, NumStringPointers) == 14);
static_assert(offsetof(EFI_HII_STRING_PACK, Attributes) == 18);
#pragma pack(pop)

// Glyph control characters that may stand inside strings.
inline constexpr CHAR16 NARROW_CHAR = 0xFFF0;
inline constexpr CHAR16 WIDE_CHAR = 0xFFF1;
inline constexpr CHAR16 NON_BREAKING_CHAR = 0xFFF2;

// ---- glyphs and fonts ----
inline constexpr UINT8 EFI_GLYPH_NON_SPACING = 0x01;
inline constexpr UINT8 EFI_GLYPH_WIDE = 0x02;
inline constexpr UINTN EFI_GLYPH_HEIGHT = 19;
inline constexpr UINTN EFI_GLYPH_WIDTH = 8;

#pragma pack(push, 1)
// One byte per pixel row from the top; bit 7 is the leftmost pixel.
struct EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);
static_assert(offsetof(EFI_NARROW_GLYPH, Attributes) == 2);
static_assert(offsetof(EFI_NARROW_GLYPH, GlyphCol1) == 3);

struct EFI_WIDE_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];  // the left 8 pixels of each row
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];  // the right 8 pixels
  UINT8 Pad[3];
};
static_assert(sizeof(EFI_WIDE_GLYPH) == 44);
static_assert(offsetof(EFI_WIDE_GLYPH, GlyphCol1) == 3);
static_assert(offsetof(EFI_WIDE_GLYPH, GlyphCol2) == 22);
static_assert(offsetof(EFI_WIDE_GLYPH, Pad) == 41);

// The narrow glyphs follow at byte 10, then the wide glyphs.
// Length = 10 + 22 * NumberOfNarrowGlyphs + 44 * NumberOfWideGlyphs.
struct EFI_HII_FONT_PACK {
  EFI_HII_PACK_HEADER Header;  // Type EFI_HII_FONT
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};
static_assert(sizeof(EFI_HII_FONT_PACK) == 10);
static_assert(offsetof(EFI_HII_FONT_PACK, NumberOfNarrowGlyphs) == 6);
static_assert(offsetof(EFI_HII_FONT_PACK, NumberOfWideGlyphs) == 8);

// ---- keyboard layouts ----
typedef UINT32 EFI_KEY;  // the low 16 bits are the key's number (0 to 105)

struct EFI_KEY_DESCRIPTOR {
  EFI_KEY Key;
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
};
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 14);
static_assert(offsetof(EFI_KEY_DESCRIPTOR, Unicode) == 4);
static_assert(offsetof(EFI_KEY_DESCRIPTOR, Modifier) == 12);

struct EFI_HII_KEYBOARD_PACK {
  EFI_HII_PACK_HEADER Header;      // Type EFI_HII_KEYBOARD
  EFI_KEY_DESCRIPTOR* Descriptor;  // DescriptorCount descriptors, outside the pack
  UINT8 DescriptorCount;
};
static_assert(sizeof(EFI_HII_KEYBOARD_PACK) == 11);
static_assert(offsetof(EFI_HII_KEYBOARD_PACK, Descriptor) == 6);
static_assert(offsetof(EFI_HII_KEYBOARD_PACK, DescriptorCount) == 10);

// ---- form updates ----
// DataCount IFR operations follow at byte 14, back to back, each sized by its own Length.
struct EFI_HII_UPDATE_DATA {
  BOOLEAN FormSetUpdate;
  EFI_PHYSICAL_ADDRESS FormCallbackHandle;
  BOOLEAN FormUpdate;
  STRING_REF FormTitle;
  UINT16 DataCount;
};
static_assert(sizeof(EFI_HII_UPDATE_DATA) == 14);
static_assert(offsetof(EFI_HII_UPDATE_DATA, FormCallbackHandle) == 1);
static_assert(offsetof(EFI_HII_UPDATE_DATA, FormUpdate) == 9);
static_assert(offsetof(EFI_HII_UPDATE_DATA, FormTitle) == 10);
static_assert(offsetof(EFI_HII_UPDATE_DATA, DataCount) == 12);
#pragma pack(pop)

// ---- rendering ----
struct EFI_UGA_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};
static_assert(sizeof(EFI_UGA_PIXEL) == 4);

// ---- the protocol ----
// Default masks of GetDefaultImage.
inline constexpr UINTN EFI_IFR_DEFAULT_MASK_STANDARD = EFI_IFR_FLAG_DEFAULT;
inline constexpr UINTN EFI_IFR_DEFAULT_MASK_MANUFACTURING = EFI_IFR_FLAG_MANUFACTURING;

struct EFI_HII_PROTOCOL {
  EFI_STATUS(EFIAPI* NewPack)(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle);
  EFI_STATUS(EFIAPI* RemovePack)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
  // HandleBufferLength in bytes.
  EFI_STATUS(EFIAPI* FindHandles)(EFI_HII_PROTOCOL* This, UINT16* HandleBufferLength, EFI_HII_HANDLE* Handle);
  // Handle 0 exports every registered handle.
  EFI_STATUS(EFIAPI* ExportDatabase)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                     VOID* Buffer);
  EFI_STATUS(EFIAPI* TestString)(EFI_HII_PROTOCOL* This, CHAR16* StringToTest, UINT32* FirstMissing,
                                 UINT32* GlyphBufferSize);
  EFI_STATUS(EFIAPI* GetGlyph)(EFI_HII_PROTOCOL* This, CHAR16* Source, UINT16* Index, UINT8** GlyphBuffer,
                               UINT16* BitWidth, UINT32* InternalStatus);
  EFI_STATUS(EFIAPI* GlyphToBlt)(EFI_HII_PROTOCOL* This, UINT8* GlyphBuffer, EFI_UGA_PIXEL Foreground,
                                 EFI_UGA_PIXEL Background, UINTN Count, UINTN Width, UINTN Height,
                                 EFI_UGA_PIXEL* BltBuffer);
  EFI_STATUS(EFIAPI* NewString)(EFI_HII_PROTOCOL* This, CHAR16* Language, EFI_HII_HANDLE Handle,
                                STRING_REF* Reference, CHAR16* NewString);
  // The returned string is pool memory the caller frees.
  EFI_STATUS(EFIAPI* GetPrimaryLanguages)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                          EFI_STRING* LanguageString);
  EFI_STATUS(EFIAPI* GetSecondaryLanguages)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle,
                                            CHAR16* PrimaryLanguage, EFI_STRING* LanguageString);
  // BufferLength in bytes; token 0 returns the whole string pack list.
  EFI_STATUS(EFIAPI* GetString)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, BOOLEAN Raw,
                                CHAR16* LanguageString, UINTN* BufferLength, EFI_STRING StringBuffer);
  EFI_STATUS(EFIAPI* ResetStrings)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle);
  // Index and LineWidth in characters, BufferLength in bytes.
  EFI_STATUS(EFIAPI* GetLine)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, STRING_REF Token, UINT16* Index,
                              UINT16 LineWidth, CHAR16* LanguageString, UINT16* BufferLength,
                              EFI_STRING StringBuffer);
  // FormId 0 asks for the whole IFR pack; BufferLength in bytes.
  EFI_STATUS(EFIAPI* GetForms)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_ID FormId,
                               UINTN* BufferLength, UINT8* Buffer);
  // The returned list is one pool allocation the caller frees.
  EFI_STATUS(EFIAPI* GetDefaultImage)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                                      EFI_HII_VARIABLE_PACK_LIST** VariablePackList);
  EFI_STATUS(EFIAPI* UpdateForm)(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label,
                                 BOOLEAN AddData, EFI_HII_UPDATE_DATA* Data);
  EFI_STATUS(EFIAPI* GetKeyboardLayout)(EFI_HII_PROTOCOL* This, UINT16* DescriptorCount,
                                        EFI_KEY_DESCRIPTOR* Descriptor);
};
static_assert(sizeof(EFI_HII_PROTOCOL) == 17 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, NewPack) == 0 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, RemovePack) == 1 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, FindHandles) == 2 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, ExportDatabase) == 3 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, TestString) == 4 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetGlyph) == 5 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GlyphToBlt) == 6 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, NewString) == 7 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetPrimaryLanguages) == 8 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetSecondaryLanguages) == 9 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetString) == 10 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, ResetStrings) == 11 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetLine) == 12 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetForms) == 13 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetDefaultImage) == 14 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, UpdateForm) == 15 * 4);
static_assert(offsetof(EFI_HII_PROTOCOL, GetKeyboardLayout) == 16 * 4);
