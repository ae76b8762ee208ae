// Bounded readers for the packs callers hand to the database and for the copies it keeps.
// Every walk here stays inside the bytes its pack declares: an operation or pack whose length is
// zero, too small for its fixed fields, or reaching past its container ends the walk, and the
// validators report it as malformed. Nothing here allocates or changes state.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/Hii.h"

// ---- little-endian reads at any alignment (pack fields and strings are not aligned) ----
inline UINT16 ReadU16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
inline UINT32 ReadU32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
inline void WriteU16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}
inline void WriteU32(UINT8* p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UINT8>(v >> (8 * i));
}
inline UINT32 PackLength(const VOID* pack) { return ReadU32(static_cast<const UINT8*>(pack)); }
inline UINT16 PackType(const VOID* pack) { return ReadU16(static_cast<const UINT8*>(pack) + 4); }

// The largest size any record or output of the database may reach; keeps every sum in 32 bits.
inline constexpr UINT64 kMaxDatabaseBytes = 0x7FFFFFF0u;

// ---- IFR ----
// The smallest Length an operation may have so that the fields the database reads lie inside it.
UINT32 IfrMinimumLength(UINT8 opCode);
// True when the operation at `op`, with `available` bytes left in its container, is well formed:
// its header fits, Length is at least its minimum, it ends inside the container, and a variable
// store's name ends with a 0 inside the operation.
bool IfrOperationValid(const UINT8* op, UINT32 available);

// Walks the operations of an IFR pack from the first to EFI_IFR_END_FORM_SET inclusive, bounded
// by the pack's Length. Current() is null once the walk has ended (after END_FORM_SET, or at an
// operation that is not well formed).
class IfrWalker {
 public:
  explicit IfrWalker(const UINT8* ifrPack) : base_(ifrPack), limit_(PackLength(ifrPack)), offset_(6) { Check(); }
  IfrWalker(const UINT8* ifrPack, UINT32 startOffset)
      : base_(ifrPack), limit_(PackLength(ifrPack)), offset_(startOffset) { Check(); }
  const UINT8* Current() const { return done_ ? nullptr : base_ + offset_; }
  UINT32 Offset() const { return offset_; }
  UINT8 OpCode() const { return base_[offset_]; }
  UINT8 Length() const { return base_[offset_ + 1]; }
  void Next() {
    if (done_) return;
    if (OpCode() == EFI_IFR_END_FORM_SET_OP) {
      done_ = true;
      return;
    }
    offset_ += Length();
    Check();
  }

 private:
  void Check() { done_ = offset_ >= limit_ || !IfrOperationValid(base_ + offset_, limit_ - offset_); }
  const UINT8* base_;
  UINT32 limit_;
  UINT32 offset_;
  bool done_ = false;
};

// Checks a caller's IFR pack: Length covers the header, every operation up to
// EFI_IFR_END_FORM_SET is well formed and inside the pack, END_FORM_SET is reached, and an
// EFI_IFR_FORM_SET comes before it. EFI_INVALID_PARAMETER otherwise.
EFI_STATUS ValidateIfrPack(const UINT8* ifrPack);
// The first EFI_IFR_FORM_SET of a (valid) IFR pack, or null.
const EFI_IFR_FORM_SET* FirstFormSet(const UINT8* ifrPack);

// ---- string packs ----
// Checks one string pack as the database reads it: Length and NumStringPointers fit the pack,
// every string pointer and LanguageNameString point inside it at a 0-terminated string, and the
// language string holds at least one three-character code. EFI_INVALID_PARAMETER otherwise.
EFI_STATUS ValidateStringPack(const UINT8* pack);

// Walks a string pack list pack by pack up to its terminator (a Length of 0). `limit` bounds the
// whole list when it is known (a stored list); a caller's list is bounded by each pack's own
// Length. Current() is null at the terminator or at a pack that does not fit.
class StringPackWalker {
 public:
  StringPackWalker(const UINT8* list, UINT32 limit) : base_(list), limit_(limit) { Check(); }
  const UINT8* Current() const { return done_ ? nullptr : base_ + offset_; }
  UINT32 Offset() const { return offset_; }
  void Next() {
    if (done_) return;
    offset_ += PackLength(base_ + offset_);
    Check();
  }

 private:
  void Check() {
    done_ = offset_ > limit_ || limit_ - offset_ < 4;
    if (done_) return;
    UINT32 length = PackLength(base_ + offset_);
    done_ = length < sizeof(EFI_HII_STRING_PACK) || length > limit_ - offset_;
  }
  const UINT8* base_;
  UINT32 limit_;
  UINT32 offset_ = 0;
  bool done_ = false;
};

struct StringListInfo {
  UINT32 Size;   // the packs' Lengths plus the 22-byte terminator
  UINT32 Count;  // NumStringPointers of the first pack
};
// Checks a caller's string pack list (each pack valid and of type EFI_HII_STRING, closed by a
// pack of Length 0) and measures it. EFI_INVALID_PARAMETER when malformed, EFI_OUT_OF_RESOURCES
// when its size cannot be held.
EFI_STATUS MeasureStringPackList(const UINT8* list, StringListInfo* info);

inline UINT32 StringPackCount(const UINT8* pack) { return ReadU32(pack + offsetof(EFI_HII_STRING_PACK, NumStringPointers)); }
inline UINT32 StringPointer(const UINT8* pack, UINT32 token) {
  return ReadU32(pack + sizeof(EFI_HII_STRING_PACK) + 4 * token);
}
inline UINT32 LanguageNameOffset(const UINT8* pack) {
  return ReadU32(pack + offsetof(EFI_HII_STRING_PACK, LanguageNameString));
}
// Characters of the 0-terminated string at `offset` in a pack of `length` bytes, stopping at the
// pack's end; *terminated tells whether the 0 was found inside the pack.
UINT32 PackStringLength(const UINT8* pack, UINT32 length, UINT32 offset, bool* terminated);
inline CHAR16 PackChar(const UINT8* pack, UINT32 offset, UINT32 index) { return ReadU16(pack + offset + 2 * index); }

// ---- font and keyboard packs ----
// A font pack whose glyph arrays lie inside its Length.
EFI_STATUS ValidateFontPack(const UINT8* pack);
// A keyboard pack of at most 105 descriptors, each with a key number below 106.
EFI_STATUS ValidateKeyboardPack(const UINT8* pack);
