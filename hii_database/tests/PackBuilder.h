// Host-side builders of the packs callers hand to the HII database: IFR, string packs and
// lists, fonts (the platform's builder), keyboard layouts, handles packs, package lists and form
// update data. Each builder produces the exact bytes of the format, so a test can also break
// them on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/providers/hii/HiiPackBuilder.h"
#include "protocols/FormCallback.h"
#include "protocols/Hii.h"

namespace hiitest {

using Bytes = std::vector<uint8_t>;

// Low byte first: 0x1234 is stored as 0x34, 0x12. Going byte by byte also makes alignment
// irrelevant, which matters because many fields sit at odd offsets.
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the GUID as it lies in memory. The old size is taken before the resize because it is
// where the new bytes begin.
inline void PutGuid(Bytes& b, const EFI_GUID& g) {
  size_t at = b.size();
  b.resize(at + sizeof g);
  std::memcpy(b.data() + at, &g, sizeof g);
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before its shift, since shifting a value of 0x80 or more by 24 does not
// fit a signed int.
inline uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
// Overwrites four bytes in place without changing the size. The caller must keep at + 4 within the
// vector; nothing checks it.
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline constexpr EFI_GUID kFormSetGuid = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
inline constexpr EFI_GUID kOtherGuid = {0x2BADF00D, 0x5678, 0x8765, {0x90, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}};
inline constexpr EFI_GUID kStoreGuid = {0x3DEADBEE, 0x9ABC, 0xCBA9, {0xA0, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}};

// IFR operations in order; Pack() puts the 6-byte header in front.
class Ifr {
 public:
  // The length of 36 is 2 for code and length, 16 for the GUID, 2 + 2 for title and help, 8 for
  // the callback and three 2-byte fields. nvDataSize is written last, although it comes before cls
  // in the parameters.
  Ifr& FormSet(const EFI_GUID& guid, uint16_t title = 1, uint16_t help = 0, uint64_t callback = 0,
               uint16_t nvDataSize = 0, uint16_t cls = 0, uint16_t subClass = 0) {
    Op(EFI_IFR_FORM_SET_OP, 36);
    PutGuid(ops_, guid);
    Put16(ops_, title);
    Put16(ops_, help);
    Put64(ops_, callback);
    Put16(ops_, cls);
    Put16(ops_, subClass);
    Put16(ops_, nvDataSize);
    return *this;
  }
  Ifr& EndFormSet() { return Op(EFI_IFR_END_FORM_SET_OP, 2); }
  Ifr& Form(uint16_t id, uint16_t title) {
    Op(EFI_IFR_FORM_OP, 6);
    Put16(ops_, id);
    Put16(ops_, title);
    return *this;
  }
  Ifr& EndForm() { return Op(EFI_IFR_END_FORM_OP, 2); }
  Ifr& Subtitle(uint16_t text) {
    Op(EFI_IFR_SUBTITLE_OP, 4);
    Put16(ops_, text);
    return *this;
  }
  // 2 + 2 + 1 + 2 + 2 = 9 bytes; the last two are a zero token.
  Ifr& OneOf(uint16_t questionId, uint8_t width, uint16_t prompt = 0) {
    Op(EFI_IFR_ONE_OF_OP, 9);
    Put16(ops_, questionId);
    ops_.push_back(width);
    Put16(ops_, prompt);
    Put16(ops_, 0);
    return *this;
  }
  // The text token goes in front of the value, the reverse of the parameter order.
  Ifr& Option(uint16_t value, uint8_t flags = 0, uint16_t text = 0) {
    Op(EFI_IFR_ONE_OF_OPTION_OP, 9);
    Put16(ops_, text);
    Put16(ops_, value);
    ops_.push_back(flags);
    Put16(ops_, 0);
    return *this;
  }
  Ifr& EndOneOf() { return Op(EFI_IFR_END_ONE_OF_OP, 2); }
  Ifr& Checkbox(uint16_t questionId, uint8_t flags, uint16_t prompt = 0) {
    Op(EFI_IFR_CHECKBOX_OP, 12);
    Put16(ops_, questionId);
    ops_.push_back(1);
    Put16(ops_, prompt);
    Put16(ops_, 0);
    ops_.push_back(flags);
    Put16(ops_, 0);
    return *this;
  }
  // The fields add up to 20 bytes, with the default in the last two, at offset 18. An operation
  // cut to 12 bytes therefore has no default to read.
  Ifr& Numeric(uint16_t questionId, uint8_t width, uint16_t defaultValue, uint16_t minimum = 0,
               uint16_t maximum = 0xFFFF) {
    Op(EFI_IFR_NUMERIC_OP, 20);
    Put16(ops_, questionId);
    ops_.push_back(width);
    Put16(ops_, 0);
    Put16(ops_, 0);
    ops_.push_back(0);
    Put16(ops_, 0);
    Put16(ops_, minimum);
    Put16(ops_, maximum);
    Put16(ops_, 1);
    Put16(ops_, defaultValue);
    return *this;
  }
  Ifr& Label(uint16_t id) {
    Op(EFI_IFR_LABEL_OP, 4);
    Put16(ops_, id);
    return *this;
  }
  // The fixed part is 22 bytes (2 + 16 + 2 + 2), followed by the name and its 0, so "V" gives 24.
  // The length is a single byte, which limits names to 232 characters before it wraps.
  Ifr& VarStore(const EFI_GUID& guid, uint16_t varId, uint16_t size, const std::string& name) {
    Op(EFI_IFR_VARSTORE_OP, static_cast<uint8_t>(22 + name.size() + 1));
    PutGuid(ops_, guid);
    Put16(ops_, varId);
    Put16(ops_, size);
    ops_.insert(ops_.end(), name.begin(), name.end());
    ops_.push_back(0);
    return *this;
  }
  Ifr& VarStoreSelect(uint16_t varId) {
    Op(EFI_IFR_VARSTORE_SELECT_OP, 4);
    Put16(ops_, varId);
    return *this;
  }
  // Appends bytes unchecked, which lets a test write operations whose length byte is wrong.
  Ifr& Raw(std::initializer_list<uint8_t> bytes) {
    ops_.insert(ops_.end(), bytes);
    return *this;
  }
  const Bytes& Ops() const { return ops_; }
  // Works on a copy of the operations, so the builder can go on being extended. A form set and its
  // end give 6 + 36 + 2 = 44 bytes.
  Bytes Pack() const {
    Bytes b;
    Put32(b, static_cast<uint32_t>(6 + ops_.size()));
    Put16(b, EFI_HII_IFR);
    b.insert(b.end(), ops_.begin(), ops_.end());
    return b;
  }

 private:
  // The length counts these two bytes as well. Each caller must append exactly length - 2 more, or
  // a reader stepping by length loses its place.
  Ifr& Op(uint8_t code, uint8_t length) {
    ops_.push_back(code);
    ops_.push_back(length);
    return *this;
  }
  Bytes ops_;
};

// A string pack laid out as the database expects: token 0 is the language list, token 1 the
// printable name, then the added strings; all in token order right after the pointer table.
class StringPack {
 public:
  // The language list may hold several three-letter codes run together, such as u"engfra".
  StringPack(std::u16string languages, std::u16string printable) {
    strings_.push_back(std::move(languages));
    strings_.push_back(std::move(printable));
  }
  StringPack& Add(std::u16string s) {
    strings_.push_back(std::move(s));
    return *this;
  }
  size_t Count() const { return strings_.size(); }
  // For "eng", "English" and "Hello" the table ends at 22 + 4 * 3 = 34. The texts take 8, 16 and
  // 12 bytes with their zeros, so the offsets are 34, 42 and 58 and Length is 70.
  Bytes Build() const {
    Bytes b;
    uint32_t tableEnd = static_cast<uint32_t>(22 + 4 * strings_.size());
    uint32_t length = tableEnd;
    for (auto& s : strings_) length += static_cast<uint32_t>(2 * s.size() + 2);
    Put32(b, length);
    Put16(b, EFI_HII_STRING);
    Put32(b, tableEnd);                                               // LanguageNameString
    Put32(b, static_cast<uint32_t>(tableEnd + 2 * strings_[0].size() + 2));  // PrintableLanguageName
    Put32(b, static_cast<uint32_t>(strings_.size()));
    Put32(b, 0);
    uint32_t offset = tableEnd;
    for (auto& s : strings_) {
      Put32(b, offset);
      offset += static_cast<uint32_t>(2 * s.size() + 2);
    }
    // Must write the texts in the same order and sizes as the offset loop above assumed, since the
    // two loops are tied by nothing else.
    for (auto& s : strings_) {
      for (char16_t c : s) Put16(b, c);
      Put16(b, 0);
    }
    return b;
  }

 private:
  std::vector<std::u16string> strings_;
};

// Packs laid end to end and closed by the 22-byte all-zero pack.
inline Bytes StringList(std::initializer_list<Bytes> packs) {
  Bytes b;
  for (auto& p : packs) b.insert(b.end(), p.begin(), p.end());
  b.insert(b.end(), 22, 0);
  return b;
}

inline EFI_NARROW_GLYPH Narrow(char16_t c, uint8_t fill, uint8_t attributes = 0) {
  EFI_NARROW_GLYPH g{};
  g.UnicodeWeight = c;
  g.Attributes = attributes;
  std::memset(g.GlyphCol1, fill, sizeof g.GlyphCol1);
  return g;
}
inline EFI_WIDE_GLYPH Wide(char16_t c, uint8_t fill1, uint8_t fill2, uint8_t attributes = EFI_GLYPH_WIDE) {
  EFI_WIDE_GLYPH g{};
  g.UnicodeWeight = c;
  g.Attributes = attributes;
  std::memset(g.GlyphCol1, fill1, sizeof g.GlyphCol1);
  std::memset(g.GlyphCol2, fill2, sizeof g.GlyphCol2);
  return g;
}

// The platform's font pack builder: the 10-byte header, then the narrow and the wide glyphs.
using fwp::hii::FontPack;

// A keyboard pack points at descriptors outside itself; the builder keeps them alive.
struct KeyboardPack {
  // The pack stores the address of this vector's buffer. Editing an element in place is fine, but
  // growing the vector or copying the struct leaves the pack pointing at the old buffer.
  std::vector<EFI_KEY_DESCRIPTOR> descriptors;
  Bytes pack;
  // A negative countOverride means the real number of descriptors. The count is one byte, so it
  // wraps at 256.
  explicit KeyboardPack(std::vector<EFI_KEY_DESCRIPTOR> d, int countOverride = -1) : descriptors(std::move(d)) {
    Put32(pack, sizeof(EFI_HII_KEYBOARD_PACK));
    Put16(pack, EFI_HII_KEYBOARD);
    Put32(pack, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(descriptors.data())));
    pack.push_back(static_cast<uint8_t>(countOverride >= 0 ? countOverride : descriptors.size()));
  }
};
// Keys(100, 6) yields keys 100 to 105 with the characters 'a' to 'f'.
inline std::vector<EFI_KEY_DESCRIPTOR> Keys(uint32_t first, uint32_t count, char16_t base = u'a') {
  std::vector<EFI_KEY_DESCRIPTOR> keys;
  for (uint32_t i = 0; i < count; ++i) {
    EFI_KEY_DESCRIPTOR d{};
    d.Key = first + i;
    d.Unicode = static_cast<char16_t>(base + i);
    keys.push_back(d);
  }
  return keys;
}

// 26 is the 6-byte header plus five 32-bit values.
inline Bytes HandlesPack(uint32_t image, uint32_t device, uint32_t controller, uint32_t callback, uint32_t cob) {
  Bytes b;
  Put32(b, 26);
  Put16(b, EFI_HII_HANDLES);
  for (uint32_t v : {image, device, controller, callback, cob}) Put32(b, v);
  return b;
}

// An EFI_HII_PACKAGES block over packs the caller keeps alive.
class Packages {
 public:
  // Stores only addresses, so a pack must be neither resized nor destroyed while the block is in
  // use. An empty list gives a count of 0.
  Packages(const EFI_GUID* guid, std::initializer_list<const Bytes*> packs) {
    words_.push_back(static_cast<uint32_t>(packs.size()));
    words_.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(guid)));
    for (const Bytes* p : packs) words_.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->data())));
  }
  EFI_HII_PACKAGES* get() { return reinterpret_cast<EFI_HII_PACKAGES*>(words_.data()); }

 private:
  std::vector<uint32_t> words_;
};

// EFI_HII_UPDATE_DATA followed by its operations.
inline Bytes UpdateData(const Bytes& ops, uint16_t count, bool formSetUpdate = false, uint64_t callback = 0,
                        bool formUpdate = false, uint16_t title = 0) {
  Bytes b;
  b.push_back(formSetUpdate);
  Put64(b, callback);
  b.push_back(formUpdate);
  Put16(b, title);
  Put16(b, count);
  b.insert(b.end(), ops.begin(), ops.end());
  return b;
}

// The bytes of a UTF-16 string with its 0, as they sit in a pack.
inline Bytes Utf16Bytes(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) Put16(b, c);
  Put16(b, 0);
  return b;
}

}  // namespace hiitest
