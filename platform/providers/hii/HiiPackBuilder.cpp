/*
 * Builds HII packs as byte vectors: form operations, string packs, font packs and the package
 * block that points at them. IfrBuilder appends operations in call order and returns itself for
 * chaining; it does not check nesting, so the caller must open and close form sets, forms and
 * one-of questions in the right order before calling Pack. Lengths and offsets are computed from
 * the bytes produced. PackageList then owns the finished packs and hands out a block of raw
 * pointers to them.
 */
#include "platform/providers/hii/HiiPackBuilder.h"

#include <cstring>
#include <stdexcept>

namespace fwp::hii {
namespace {

// Copies the value's memory as it stands, so T must be a packed, trivially copyable type whose
// layout is the one wanted in the pack.
template <typename T>
void AppendBytes(Bytes& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// The terminator is always written, so an empty string takes two bytes.
void AppendString(Bytes& out, const std::u16string& s) {
  for (CHAR16 c : s) AppendBytes(out, c);
  AppendBytes(out, CHAR16{0});
}

// Overwrites bytes that already exist; it does not grow the vector. memcpy is used because the
// offset need not be aligned for T.
template <typename T>
void Store(Bytes& out, size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

}  // namespace

// Fills in the header for fixed-size operations, so the public methods set only their own fields.
// Length is a single byte, hence the compile-time size limit.
template <typename Op>
IfrBuilder& IfrBuilder::Append(Op op, uint8_t opCode) {
  static_assert(sizeof(Op) < 256);
  op.Header.OpCode = opCode;
  op.Header.Length = static_cast<uint8_t>(sizeof(Op));
  AppendBytes(ops_, op);
  return *this;
}

IfrBuilder& IfrBuilder::FormSet(const EFI_GUID& guid, STRING_REF title, STRING_REF help, uint16_t nvDataSize,
                                uint16_t classId, uint16_t subClass, uint64_t callbackHandle) {
  EFI_IFR_FORM_SET op{};
  op.Guid = guid;
  op.FormSetTitle = title;
  op.Help = help;
  op.CallbackHandle = callbackHandle;
  op.Class = classId;
  op.SubClass = subClass;
  op.NvDataSize = nvDataSize;
  return Append(op, EFI_IFR_FORM_SET_OP);
}

IfrBuilder& IfrBuilder::EndFormSet() { return Append(EFI_IFR_END_FORM_SET{}, EFI_IFR_END_FORM_SET_OP); }

IfrBuilder& IfrBuilder::Form(EFI_FORM_ID formId, STRING_REF title) {
  EFI_IFR_FORM op{};
  op.FormId = formId;
  op.FormTitle = title;
  return Append(op, EFI_IFR_FORM_OP);
}

IfrBuilder& IfrBuilder::EndForm() { return Append(EFI_IFR_END_FORM{}, EFI_IFR_END_FORM_OP); }

IfrBuilder& IfrBuilder::Subtitle(STRING_REF text) {
  EFI_IFR_SUBTITLE op{};
  op.SubTitle = text;
  return Append(op, EFI_IFR_SUBTITLE_OP);
}

IfrBuilder& IfrBuilder::Text(STRING_REF help, STRING_REF text, STRING_REF textTwo) {
  EFI_IFR_TEXT op{};
  op.Help = help;
  op.Text = text;
  op.TextTwo = textTwo;
  return Append(op, EFI_IFR_TEXT_OP);
}

// The choices are the Option calls that follow, up to EndOneOf.
IfrBuilder& IfrBuilder::OneOf(uint16_t questionId, uint8_t width, STRING_REF prompt, STRING_REF help) {
  EFI_IFR_ONE_OF op{};
  op.QuestionId = questionId;
  op.Width = width;
  op.Prompt = prompt;
  op.Help = help;
  return Append(op, EFI_IFR_ONE_OF_OP);
}

IfrBuilder& IfrBuilder::Option(STRING_REF option, uint16_t value, uint8_t flags) {
  EFI_IFR_ONE_OF_OPTION op{};
  op.Option = option;
  op.Value = value;
  op.Flags = flags;
  return Append(op, EFI_IFR_ONE_OF_OPTION_OP);
}

IfrBuilder& IfrBuilder::EndOneOf() { return Append(EFI_IFR_END_ONE_OF{}, EFI_IFR_END_ONE_OF_OP); }

IfrBuilder& IfrBuilder::CheckBox(uint16_t questionId, STRING_REF prompt, STRING_REF help, uint8_t flags) {
  EFI_IFR_CHECKBOX op{};
  op.QuestionId = questionId;
  // A check box answer is stored in one byte, so the caller has no width to give.
  op.Width = 1;
  op.Prompt = prompt;
  op.Help = help;
  op.Flags = flags;
  return Append(op, EFI_IFR_CHECKBOX_OP);
}

IfrBuilder& IfrBuilder::Numeric(uint16_t questionId, uint8_t width, STRING_REF prompt, STRING_REF help,
                                uint16_t minimum, uint16_t maximum, uint16_t step, uint16_t defaultValue) {
  EFI_IFR_NUMERIC op{};
  op.QuestionId = questionId;
  op.Width = width;
  op.Prompt = prompt;
  op.Help = help;
  op.Minimum = minimum;
  op.Maximum = maximum;
  op.Step = step;
  op.Default = defaultValue;
  return Append(op, EFI_IFR_NUMERIC_OP);
}

IfrBuilder& IfrBuilder::Label(EFI_FORM_LABEL labelId) {
  EFI_IFR_LABEL op{};
  op.LabelId = labelId;
  return Append(op, EFI_IFR_LABEL_OP);
}

// Does not use Append because the name makes the size vary: the header length must cover the fixed
// part, the name and its terminator. With a 22-byte fixed part, the name "Setup" gives 22 + 5 + 1
// = 28.
IfrBuilder& IfrBuilder::VarStore(const EFI_GUID& guid, uint16_t varId, uint16_t size, const std::string& name) {
  size_t length = sizeof(EFI_IFR_VARSTORE) + name.size() + 1;
  // The length must fit the header's one byte; throwing before anything is appended leaves the
  // builder unchanged.
  if (length > 255) throw std::invalid_argument("variable store name too long for one IFR operation");
  EFI_IFR_VARSTORE op{};
  op.Header.OpCode = EFI_IFR_VARSTORE_OP;
  op.Header.Length = static_cast<uint8_t>(length);
  op.Guid = guid;
  op.VarId = varId;
  op.Size = size;
  AppendBytes(ops_, op);
  ops_.insert(ops_.end(), name.begin(), name.end());
  ops_.push_back(0);
  return *this;
}

// Affects the questions added after it, so it must come before those that belong to the store.
IfrBuilder& IfrBuilder::VarStoreSelect(uint16_t varId) {
  EFI_IFR_VARSTORE_SELECT op{};
  op.VarId = varId;
  return Append(op, EFI_IFR_VARSTORE_SELECT_OP);
}

// The bytes go in unchanged, so the caller supplies the opcode and length byte too.
IfrBuilder& IfrBuilder::Raw(const Bytes& operation) {
  ops_.insert(ops_.end(), operation.begin(), operation.end());
  return *this;
}

// The stated length includes the header itself. The builder is not altered, so more operations can
// be added and Pack called again.
Bytes IfrBuilder::Pack() const {
  EFI_HII_PACK_HEADER header{static_cast<UINT32>(sizeof(EFI_HII_PACK_HEADER) + ops_.size()), EFI_HII_IFR};
  Bytes pack;
  AppendBytes(pack, header);
  pack.insert(pack.end(), ops_.begin(), ops_.end());
  return pack;
}

Bytes StringPack(const StringTable& table) {
  // The position in this list is the token number: 0 is the language string, 1 the printable name,
  // and table.strings[0] becomes token 2.
  std::vector<const std::u16string*> tokens = {&table.languages, &table.printableName};
  for (const std::u16string& s : table.strings) tokens.push_back(&s);

  size_t pointerTable = sizeof(EFI_HII_STRING_PACK);
  size_t firstString = pointerTable + sizeof(RELOFST) * tokens.size();
  // Space for the header and offset table is reserved as zeros first, because the strings'
  // positions are known only once they have been appended.
  Bytes pack(firstString, 0);
  std::vector<RELOFST> offsets;
  for (const std::u16string* s : tokens) {
    // Offsets count from the start of the pack. With "eng" and "English" as the first two strings,
    // token 1 starts 8 bytes after token 0, and token 2 another 16 bytes on, terminators included.
    offsets.push_back(static_cast<RELOFST>(pack.size()));
    AppendString(pack, *s);
  }
  for (size_t i = 0; i < offsets.size(); ++i) Store(pack, pointerTable + sizeof(RELOFST) * i, offsets[i]);

  // Written last, over the reserved zeros, since the total length and first two offsets are only
  // now known.
  EFI_HII_STRING_PACK header{};
  header.Header.Length = static_cast<UINT32>(pack.size());
  header.Header.Type = EFI_HII_STRING;
  header.LanguageNameString = offsets[0];
  header.PrintableLanguageName = offsets[1];
  header.NumStringPointers = static_cast<UINT32>(tokens.size());
  header.Attributes = table.attributes;
  Store(pack, 0, header);
  return pack;
}

Bytes StringPackList(const std::vector<StringTable>& tables) {
  Bytes list;
  for (const StringTable& t : tables) {
    Bytes pack = StringPack(t);
    list.insert(list.end(), pack.begin(), pack.end());
  }
  // A zeroed header, and so a length of 0, marks the end of the list; WalkStrings stops there.
  list.insert(list.end(), sizeof(EFI_HII_STRING_PACK), 0);
  return list;
}

// Narrow glyphs come first and wide ones follow directly, so the two counts in the header are what
// separates them.
Bytes FontPack(const std::vector<EFI_NARROW_GLYPH>& narrow, const std::vector<EFI_WIDE_GLYPH>& wide) {
  EFI_HII_FONT_PACK header{};
  header.Header.Length =
      static_cast<UINT32>(sizeof header + sizeof(EFI_NARROW_GLYPH) * narrow.size() + sizeof(EFI_WIDE_GLYPH) * wide.size());
  header.Header.Type = EFI_HII_FONT;
  header.NumberOfNarrowGlyphs = static_cast<UINT16>(narrow.size());
  header.NumberOfWideGlyphs = static_cast<UINT16>(wide.size());
  Bytes pack;
  AppendBytes(pack, header);
  for (const EFI_NARROW_GLYPH& g : narrow) AppendBytes(pack, g);
  for (const EFI_WIDE_GLYPH& g : wide) AppendBytes(pack, g);
  return pack;
}

PackageList& PackageList::Add(Bytes pack) {
  packs_.push_back(std::move(pack));
  return *this;
}

// Lays the block out as the number of packs, the GUID's address or 0, and then one address per
// pack, so two packs give four entries. The addresses point into this object, which must stay
// alive and in place while the block is used. Another Get rebuilds the block and may invalidate
// the earlier pointer, and after a further Add the block must be fetched again to include the new
// pack.
EFI_HII_PACKAGES* PackageList::Get() {
  block_.clear();
  block_.push_back(static_cast<UINTN>(packs_.size()));
  block_.push_back(hasGuid_ ? static_cast<UINTN>(reinterpret_cast<uintptr_t>(&guid_)) : 0);
  for (Bytes& p : packs_) block_.push_back(static_cast<UINTN>(reinterpret_cast<uintptr_t>(p.data())));
  return reinterpret_cast<EFI_HII_PACKAGES*>(block_.data());
}

}  // namespace fwp::hii
