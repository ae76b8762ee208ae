/*
 * Shows a form set as a full-screen menu and edits a copy of its variable in memory. The
 * constructor reads the languages and the variable into answers_, and Run then repeats drawing,
 * reading a key and acting on it until the user leaves or the console ends. Answer and SetAnswer
 * translate between a question and its bytes in answers_, while saved_ holds the last stored
 * state, so comparing the two tells whether anything is unsaved. Only Save writes the answers
 * back; a language change is written at once. Drawing goes through Put, which clips to the screen.
 */
#include "platform/shell/SetupBrowser.h"

#include <algorithm>
#include <cstring>

#include "efi/GlobalVariable.h"
#include "platform/providers/hii/HiiInspector.h"
#include "platform/shell/Keys.h"

namespace fwp::shell {
namespace {

// Box-drawing characters of the frame.
constexpr char16_t kHorizontal = 0x2500, kVertical = 0x2502, kTopLeft = 0x250C, kTopRight = 0x2510,
                   kBottomLeft = 0x2514, kBottomRight = 0x2518, kTeeDown = 0x252C, kTeeUp = 0x2534,
                   kDoubleHorizontal = 0x2550, kDoubleVertical = 0x2551, kDoubleTopLeft = 0x2554,
                   kDoubleTopRight = 0x2557, kDoubleBottomLeft = 0x255A, kDoubleBottomRight = 0x255D;

// Attribute keeps three bits of the background, so a background must be one of the first eight
// colours. White on blue gives 0x1F.
constexpr unsigned kTitle = Attribute(kWhite, kBlue);
constexpr unsigned kBody = Attribute(kBlue, kLightGray);
constexpr unsigned kSubtitle = Attribute(kBlue, kLightGray);
constexpr unsigned kPrompt = Attribute(kBlack, kLightGray);
constexpr unsigned kValue = Attribute(kBlue, kLightGray);
constexpr unsigned kSelected = Attribute(kWhite, kBlue);
constexpr unsigned kTab = Attribute(kLightGray, kBlue);
// The colours of kTab swapped, 0x71 against 0x17, so that the open form's tab stands out from the
// others.
constexpr unsigned kTabSelected = Attribute(kBlue, kLightGray);
constexpr unsigned kHelp = Attribute(kBlack, kLightGray);
constexpr unsigned kKeys = Attribute(kWhite, kCyan);
constexpr unsigned kPopup = Attribute(kWhite, kCyan);
constexpr unsigned kPopupSelected = Attribute(kWhite, kBlack);

// Rows 0 and 1 hold the title and the tabs, so the frame starts below them.
constexpr unsigned kFrameTop = 2;
// Prompts start at column 3 and are cut so that they end before this column.
constexpr unsigned kValueColumn = 32;
constexpr unsigned kHelpWidth = 24;  // inside the right panel

// Needs a terminating zero. Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 where
// char is signed, instead of extending it to 0xFFE9.
std::u16string FromAscii(const char* s) {
  std::u16string out;
  while (*s != 0) out.push_back(static_cast<unsigned char>(*s++));
  return out;
}

// Words of `text` broken into lines of at most `width` characters.
std::vector<std::u16string> Wrap(const std::u16string& text, size_t width) {
  // With width 8, "set the boot order" becomes "set the", "boot" and "order", since adding "boot"
  // would need 12 characters. The width must be above 0, or the loop that cuts long words would
  // not end.
  std::vector<std::u16string> lines;
  std::u16string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u' ', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string word = text.substr(at, end - at);
    at = end + 1;
    while (word.size() > width) {
      // The line collected so far has to go out before the pieces of an overlong word, or the
      // words would change order. The word's last piece stays in `word` and can share a line with
      // what follows.
      if (!line.empty()) lines.push_back(line), line.clear();
      lines.push_back(word.substr(0, width));
      word = word.substr(width);
    }
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(line), line.clear();
    if (!line.empty()) line += u' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The form set is taken over before the body runs, because both loading steps read set_. The
// screen size is read once here, and all later layout is computed from it.
SetupBrowser::SetupBrowser(ShellIo& io, EFI_SYSTEM_TABLE* st, EFI_HII_PROTOCOL* hii, FormSet forms)
    : io_(io), st_(st), hii_(hii), set_(std::move(forms)) {
  io_.Size(&columns_, &rows_);
  LoadLanguages();
  LoadAnswers();
}

void SetupBrowser::LoadLanguages() {
  hii::HandleSummary summary = hii::InspectHandle(hii_, set_.handle);
  for (const hii::LanguageSummary& l : summary.languages) {
    // A code shorter than three letters is skipped in both lists at once. languages_ and
    // languageNames_ must stay the same length, since one index is used for both.
    if (l.codes.size() < 3) continue;
    languages_.push_back(l.codes.substr(0, 3));
    languageNames_.push_back(l.printableName.empty() ? l.codes.substr(0, 3) : l.printableName);
  }
  char lang[8] = {};
  // The variable holds three letters without a terminator. Asking for 3 bytes makes a longer value
  // fail instead of being cut, and the zeroed 8-byte buffer supplies the terminator that FromAscii
  // needs.
  UINTN size = 3;
  if (st_->RuntimeServices->GetVariable(u"Lang", &EFI_GLOBAL_VARIABLE, nullptr, &size, lang) == EFI_SUCCESS && size == 3) {
    std::u16string current = FromAscii(lang);
    for (size_t i = 0; i < languages_.size(); ++i) {
      // When the stored language is not among the form set's languages, language_ keeps its
      // initial value.
      if (languages_[i] == current) language_ = i;
    }
  }
}

void SetupBrowser::LoadAnswers() {
  uint16_t size = 0;
  set_.StoreOf(0, &variableName_, &variableGuid_, &size);
  // Starting from zeros means that bytes a shorter stored variable does not cover read as 0.
  answers_.assign(size, 0);
  UINTN got = answers_.size();
  // The extra byte keeps the buffer from being empty even when the store's size is 0. It is never
  // copied into answers_.
  std::vector<uint8_t> current(answers_.size() + 1);
  got = current.size();
  // The call also fills variableAttributes_, so that Save can write the variable back with the
  // attributes it already has.
  EFI_STATUS status = st_->RuntimeServices->GetVariable(reinterpret_cast<const CHAR16*>(variableName_.c_str()),
                                                        &variableGuid_, &variableAttributes_, &got, current.data());
  if (status == EFI_SUCCESS) {
    std::copy_n(current.begin(), std::min<size_t>(got, answers_.size()), answers_.begin());
  } else {
    // No variable yet: the standard defaults the forms declare.
    variableAttributes_ = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    for (const Form& f : set_.forms) {
      for (const FormItem& q : f.items) {
        // answers_ mirrors store 0 alone, so questions of other stores have no place in it.
        if (q.varId != 0) continue;
        if (q.kind == ItemKind::Numeric) SetAnswer(q, q.numericDefault);
        if (q.kind == ItemKind::CheckBox) SetAnswer(q, (q.flags & EFI_IFR_FLAG_DEFAULT) != 0 ? 1 : 0);
        // Only options flagged as default are applied; if several are flagged, the last one wins.
        for (const FormOption& o : q.options) {
          if ((o.flags & EFI_IFR_FLAG_DEFAULT) != 0) SetAnswer(q, o.value);
        }
      }
    }
  }
  // Defaults count as the saved state too, so opening the browser without a stored variable does
  // not by itself show unsaved changes.
  saved_ = answers_;
}

// Reads one or two bytes at the question's offset, low byte first: 0x34 followed by 0x12 gives
// 0x1234. A question of another store, or one whose offset plus width passes the end of the
// buffer, reads as 0.
uint16_t SetupBrowser::Answer(const FormItem& q) const {
  if (q.varId != 0 || q.questionId + q.width > answers_.size()) return 0;
  uint16_t v = answers_[q.questionId];
  if (q.width == 2) v = static_cast<uint16_t>(v | (answers_[q.questionId + 1] << 8));
  return v;
}

// The counterpart of Answer, with the same conditions and byte order; a question that fails them
// is ignored without notice. Range and step are not checked here, so callers must pass a value the
// question allows.
void SetupBrowser::SetAnswer(const FormItem& q, uint16_t value) {
  if (q.varId != 0 || q.questionId + q.width > answers_.size()) return;
  answers_[q.questionId] = static_cast<uint8_t>(value);
  if (q.width == 2) answers_[q.questionId + 1] = static_cast<uint8_t>(value >> 8);
}

// Writes the whole buffer, not just the changed questions. After a failure saved_ is left alone,
// so the changes still count as unsaved and the user can try again.
bool SetupBrowser::Save() {
  EFI_STATUS status = st_->RuntimeServices->SetVariable(reinterpret_cast<const CHAR16*>(variableName_.c_str()),
                                                        &variableGuid_, variableAttributes_, answers_.size(),
                                                        answers_.data());
  if (status != EFI_SUCCESS) {
    Status(u"Saving failed: " + Widen(StatusText(status)));
    return false;
  }
  saved_ = answers_;
  return true;
}

std::u16string SetupBrowser::Str(STRING_REF token) const {
  // Without any language an empty one is passed on, which avoids indexing an empty list.
  std::u16string language = languages_.empty() ? u"" : languages_[language_];
  std::u16string text = FormString(hii_, set_.handle, token, language);
  return text;
}

// A row with a null item stands for the language choice, which appears only on the first form and
// only when there is more than one language. The other rows point into set_.forms, so they hold
// only as long as that list is unchanged.
std::vector<SetupBrowser::Row> SetupBrowser::Rows() const {
  std::vector<Row> rows;
  if (form_ == 0 && languages_.size() > 1) rows.push_back({nullptr});
  for (const FormItem& item : set_.forms[form_].items) rows.push_back({&item});
  return rows;
}

// Returns indexes into `rows`, and selected_ is in turn an index into this result. With a subtitle
// at row 0 and questions at rows 1 and 3, the result is {1, 3} and selected_ 1 means row 3.
std::vector<size_t> SetupBrowser::Selectable(const std::vector<Row>& rows) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].item == nullptr || rows[i].item->IsQuestion()) out.push_back(i);
  }
  return out;
}

std::u16string SetupBrowser::ValueText(const Row& row) const {
  if (row.item == nullptr) return u"<" + languageNames_[language_] + u">";
  const FormItem& q = *row.item;
  uint16_t v = Answer(q);
  switch (q.kind) {
    case ItemKind::CheckBox:
      return v != 0 ? u"[X]" : u"[ ]";
    case ItemKind::Numeric:
      return u"[" + Widen(std::to_string(v)) + u"]";
    case ItemKind::OneOf:
      for (const FormOption& o : q.options) {
        if (o.value == v) return u"<" + Str(o.text) + u">";
      }
      // The stored value matches no option, so the bare number is shown with a question mark, for
      // example <7?>.
      return u"<" + Widen(std::to_string(v)) + u"?>";
    default:
      return {};
  }
}

// A width of 0 prints the text at its own length; any other width pads with blanks or cuts to
// exactly that many characters, which also wipes what stood there. A start outside the screen
// draws nothing.
void SetupBrowser::Put(unsigned column, unsigned row, const std::u16string& text, unsigned attribute, unsigned width) {
  if (row >= rows_ || column >= columns_) return;
  std::u16string shown = text;
  if (width != 0) {
    shown.resize(width, u' ');
  }
  // Never the screen's last cell: writing it would scroll the screen.
  unsigned limit = columns_ - column - (row + 1 == rows_ ? 1 : 0);
  if (shown.size() > limit) shown.resize(limit);
  io_.SetCursor(column, row);
  io_.SetAttribute(attribute);
  io_.Output(shown);
}

void SetupBrowser::Frame() {
  // On an 80 by 25 screen the divider is at column 53, the right edge at 79 and the bottom border
  // at row 22. That leaves 25 columns for help, a leading blank and kHelpWidth characters, and
  // rows 23 and 24 for keys and status.
  unsigned right = columns_ - 1, split = columns_ - kHelpWidth - 3, bottom = rows_ - 3;
  std::u16string top(columns_, kHorizontal), base(columns_, kHorizontal);
  top[0] = kTopLeft, top[split] = kTeeDown, top[right] = kTopRight;
  base[0] = kBottomLeft, base[split] = kTeeUp, base[right] = kBottomRight;
  Put(0, kFrameTop, top, kBody);
  Put(0, bottom, base, kBody);
  for (unsigned r = kFrameTop + 1; r < bottom; ++r) {
    Put(0, r, std::u16string(1, kVertical), kBody);
    Put(split, r, std::u16string(1, kVertical), kBody);
    Put(right, r, std::u16string(1, kVertical), kBody);
  }
}

// Only stores the text; it becomes visible at the next Draw, and Run clears it once another key
// arrives.
void SetupBrowser::Status(const std::u16string& text) { status_ = text; }

void SetupBrowser::Draw() {
  // These two must be computed as in Frame, or the panels would not fit inside the borders.
  unsigned split = columns_ - kHelpWidth - 3, bottom = rows_ - 3;
  io_.EnableCursor(false);
  // Title and form tabs.
  std::u16string title = Str(set_.title);
  // A title of 20 characters on 80 columns gets 30 blanks in front. One as wide as the screen or
  // wider starts at column 0 and is cut by Put.
  unsigned left = title.size() < columns_ ? static_cast<unsigned>((columns_ - title.size()) / 2) : 0;
  Put(0, 0, std::u16string(left, u' ') + title, kTitle, columns_);
  Put(0, 1, u"", kTab, columns_);
  unsigned at = 1;
  for (size_t f = 0; f < set_.forms.size() && at < columns_; ++f) {
    std::u16string tab = u" " + Str(set_.forms[f].title) + u" ";
    Put(at, 1, tab, f == form_ ? kTabSelected : kTab);
    at += static_cast<unsigned>(tab.size()) + 1;
  }
  Frame();
  // The questions.
  std::vector<Row> rows = Rows();
  std::vector<size_t> selectable = Selectable(rows);
  // selected_ may be too large for the form now shown, so it is capped here. SIZE_MAX marks a form
  // with nothing to select and matches no row.
  size_t current = selectable.empty() ? SIZE_MAX : selectable[std::min(selected_, selectable.size() - 1)];
  unsigned first = kFrameTop + 1, visible = bottom - first;
  // Scrolls just far enough to put the selected row on the last visible line. With 19 visible
  // lines and row 20 selected, scroll is 2 and rows 2 to 20 are shown.
  size_t scroll = current != SIZE_MAX && current >= visible ? current - visible + 1 : 0;
  // With the divider at column 53 this gives 30 for prompts and 20 for values, so a value ends at
  // column 51.
  unsigned promptWidth = kValueColumn - 2, valueWidth = split - kValueColumn - 1;
  for (unsigned line = 0; line < visible; ++line) {
    size_t i = scroll + line;
    unsigned r = first + line;
    // Blanks the line first, because the next form may have fewer or shorter rows and would
    // otherwise leave old text behind.
    Put(1, r, u"", kBody, split - 1);
    if (i >= rows.size()) continue;
    const Row& row = rows[i];
    bool isSelected = i == current;
    if (row.item != nullptr && row.item->kind == ItemKind::Subtitle) {
      Put(2, r, Str(row.item->prompt), kSubtitle, split - 3);
    } else if (row.item != nullptr && row.item->kind == ItemKind::Text) {
      Put(3, r, Str(row.item->prompt), kPrompt, promptWidth - 1);
      Put(kValueColumn, r, Str(row.item->text2), kPrompt, valueWidth);
    } else {
      std::u16string prompt = row.item == nullptr ? u"Language" : Str(row.item->prompt);
      Put(3, r, prompt, isSelected ? kSelected : kPrompt, promptWidth - 1);
      Put(kValueColumn, r, ValueText(row), isSelected ? kSelected : kValue, valueWidth);
    }
  }
  // Help of the selected question.
  std::u16string help;
  if (current != SIZE_MAX) {
    const Row& row = rows[current];
    if (row.item == nullptr) {
      help = u"The language of the firmware's menus";
    } else {
      help = Str(row.item->help);
      if (row.item->kind == ItemKind::Numeric) {
        help += u" (" + Widen(std::to_string(row.item->minimum)) + u"-" + Widen(std::to_string(row.item->maximum)) +
                u", step " + Widen(std::to_string(row.item->step)) + u")";
      }
    }
  }
  std::vector<std::u16string> lines = Wrap(help, kHelpWidth);
  for (unsigned line = 0; line < visible; ++line) {
    // Lines past the end of the help text are drawn as blanks to remove the previous question's
    // help. Help longer than the panel is cut at the bottom.
    Put(split + 1, first + line, line < lines.size() ? u" " + lines[line] : u"", kHelp, kHelpWidth + 1);
  }
  // Keys and status.
  Put(0, rows_ - 2,
      std::u16string(u" \u2191\u2193 Select  \u2190\u2192 Form  Enter Change  +/- Value  F10 Save  Esc Exit"),
      kKeys, columns_);
  // Compares contents, so setting a value back to what was saved makes the notice disappear.
  std::u16string dirty = answers_ != saved_ ? u"Changed, not saved. " : u"";
  Put(0, rows_ - 1, u" " + dirty + status_, kBody, columns_);
  // Leaves the console in the shell's usual colours after each redraw instead of in the last one
  // used here.
  io_.SetAttribute(Attribute(kLightGray, kBlack));
}

// The menu switches at once, even if writing the variable fails; the status line then reports the
// failure. The language is not part of answers_, so neither F10 nor the question on leaving covers
// it.
void SetupBrowser::ChangeLanguage(size_t index) {
  if (index >= languages_.size() || index == language_) return;
  language_ = index;
  std::string code = Narrow(languages_[index]);
  EFI_STATUS status = st_->RuntimeServices->SetVariable(
      u"Lang", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      3, code.data());
  Status(status == EFI_SUCCESS ? u"Lang = " + languages_[index] : u"Lang not written: " + Widen(StatusText(status)));
}

// Moves a value by one place without a popup; direction is 1 or -1. A check box flips whichever
// way it is stepped.
void SetupBrowser::Step(const Row& row, int direction) {
  if (row.item == nullptr) {
    if (languages_.empty()) return;
    // Adding the size first lets a step back from index 0 wrap round: with three languages, 0 + 3
    // - 1 gives 2.
    ChangeLanguage((language_ + languages_.size() + direction) % languages_.size());
    return;
  }
  const FormItem& q = *row.item;
  uint16_t v = Answer(q);
  if (q.kind == ItemKind::CheckBox) {
    SetAnswer(q, v != 0 ? 0 : 1);
  } else if (q.kind == ItemKind::Numeric) {
    int step = q.step == 0 ? 1 : q.step;
    // Computed as int so that going below 0 stays negative and is clamped to the minimum; in 16
    // bits, 0 minus 5 would turn into 65531. A step of 0 counts as 1.
    int next = static_cast<int>(v) + direction * step;
    SetAnswer(q, static_cast<uint16_t>(std::clamp(next, static_cast<int>(q.minimum), static_cast<int>(q.maximum))));
  } else if (q.kind == ItemKind::OneOf && !q.options.empty()) {
    // A stored value that matches no option is treated as if the first were selected, so stepping
    // forward from it picks the second.
    size_t at = 0;
    for (size_t i = 0; i < q.options.size(); ++i) {
      if (q.options[i].value == v) at = i;
    }
    at = (at + q.options.size() + direction) % q.options.size();
    SetAnswer(q, q.options[at].value);
  }
}

// Returns false only when the console ended while waiting for a key. Esc and an empty list return
// true as well, with nothing changed, so true does not mean that a choice was made.
bool SetupBrowser::ChooseOption(const Row& row) {
  std::vector<std::u16string> names;
  size_t choice = 0;
  if (row.item == nullptr) {
    // The positions are the same as in languages_, so the chosen index can go straight to
    // ChangeLanguage.
    names = languageNames_;
    choice = language_;
  } else {
    uint16_t v = Answer(*row.item);
    for (size_t i = 0; i < row.item->options.size(); ++i) {
      names.push_back(Str(row.item->options[i].text));
      if (row.item->options[i].value == v) choice = i;
    }
  }
  if (names.empty()) return true;
  size_t width = 0;
  for (auto& n : names) width = std::max(width, n.size());
  // The two extra columns leave a blank on either side of the longest name, and the cap keeps the
  // box narrower than the screen.
  width = std::min<size_t>(width + 2, columns_ - 8);
  unsigned height = static_cast<unsigned>(std::min<size_t>(names.size(), rows_ - 8));
  unsigned left = static_cast<unsigned>((columns_ - width - 2) / 2), top = (rows_ - height - 2) / 2;
  for (;;) {
    Put(left, top, kDoubleTopLeft + std::u16string(width, kDoubleHorizontal) + kDoubleTopRight, kPopup);
    // The same scrolling as in Draw: the list moves only once the choice passes the last visible
    // entry. With 17 lines and choice 18, the first name shown is number 2.
    size_t scroll = choice >= height ? choice - height + 1 : 0;
    for (unsigned i = 0; i < height; ++i) {
      Put(left, top + 1 + i, std::u16string(1, kDoubleVertical), kPopup);
      Put(left + 1, top + 1 + i, u" " + names[scroll + i], scroll + i == choice ? kPopupSelected : kPopup,
          static_cast<unsigned>(width));
      Put(left + 1 + static_cast<unsigned>(width), top + 1 + i, std::u16string(1, kDoubleVertical), kPopup);
    }
    Put(left, top + 1 + height, kDoubleBottomLeft + std::u16string(width, kDoubleHorizontal) + kDoubleBottomRight, kPopup);
    EFI_INPUT_KEY key{};
    if (!io_.ReadKey(&key)) return false;
    if (key.ScanCode == kScanUp && choice > 0) --choice;
    else if (key.ScanCode == kScanDown && choice + 1 < names.size()) ++choice;
    else if (key.ScanCode == kScanEsc) return true;
    else if (key.ScanCode == kScanNull && (key.UnicodeChar == kCharCarriageReturn || key.UnicodeChar == kCharLineFeed)) {
      if (row.item == nullptr) ChangeLanguage(choice);
      else SetAnswer(*row.item, row.item->options[choice].value);
      return true;
    }
  }
}

// Starts with an empty field instead of the current value and has the same return rule as
// ChooseOption. The answer changes only when Enter is pressed on a number that passes both checks
// below.
bool SetupBrowser::EditNumber(const FormItem& q) {
  std::u16string typed;
  unsigned width = 30, left = (columns_ - width - 2) / 2, top = rows_ / 2 - 2;
  std::u16string range = u"Range " + Widen(std::to_string(q.minimum)) + u" - " + Widen(std::to_string(q.maximum));
  std::u16string message;
  for (;;) {
    Put(left, top, kDoubleTopLeft + std::u16string(width, kDoubleHorizontal) + kDoubleTopRight, kPopup);
    Put(left, top + 1, std::u16string(1, kDoubleVertical), kPopup);
    Put(left + 1, top + 1, u" " + range, kPopup, width);
    Put(left + 1 + width, top + 1, std::u16string(1, kDoubleVertical), kPopup);
    Put(left, top + 2, std::u16string(1, kDoubleVertical), kPopup);
    Put(left + 1, top + 2, u" [" + typed + u"_]  " + message, kPopup, width);
    Put(left + 1 + width, top + 2, std::u16string(1, kDoubleVertical), kPopup);
    Put(left, top + 3, kDoubleBottomLeft + std::u16string(width, kDoubleHorizontal) + kDoubleBottomRight, kPopup);
    EFI_INPUT_KEY key{};
    if (!io_.ReadKey(&key)) return false;
    if (key.ScanCode == kScanEsc) return true;
    // Function and arrow keys are ignored before the character is looked at.
    if (key.ScanCode != kScanNull) continue;
    char16_t c = key.UnicodeChar;
    // Five digits are enough for the largest 16-bit value, 65535, and together with the
    // digits-only rule they keep std::stoul from throwing.
    if (c >= u'0' && c <= u'9' && typed.size() < 5) {
      typed.push_back(c);
      message.clear();
    } else if (c == kCharBackspace && !typed.empty()) {
      typed.pop_back();
    } else if (c == kCharCarriageReturn || c == kCharLineFeed) {
      // Enter on an empty field leaves the value as it was; std::stoul would throw on an empty
      // string.
      if (typed.empty()) return true;
      unsigned long v = std::stoul(Narrow(typed));
      unsigned step = q.step == 0 ? 1 : q.step;
      if (v < q.minimum || v > q.maximum) {
        message = u"out of range";
      } else if ((v - q.minimum) % step != 0) {
        // Steps count from the minimum, not from 0: with minimum 10 and step 5, 20 is accepted but
        // 17 is refused because 7 is not a multiple of 5.
        message = u"not a step";
      } else {
        // The cast loses nothing, as the value has already been checked against the 16-bit
        // maximum.
        SetAnswer(q, static_cast<uint16_t>(v));
        return true;
      }
    }
  }
}

// The return value tells whether the console is still there, and the user's answer goes to *yes,
// which is not set when false is returned. Other keys are ignored, so the box is drawn just once.
bool SetupBrowser::Confirm(const std::u16string& question, bool* yes) {
  unsigned width = static_cast<unsigned>(std::min<size_t>(question.size() + 4, columns_ - 4));
  unsigned left = (columns_ - width - 2) / 2, top = rows_ / 2 - 2;
  Put(left, top, kDoubleTopLeft + std::u16string(width, kDoubleHorizontal) + kDoubleTopRight, kPopup);
  Put(left, top + 1, std::u16string(1, kDoubleVertical), kPopup);
  Put(left + 1, top + 1, u"  " + question, kPopup, width);
  Put(left + 1 + width, top + 1, std::u16string(1, kDoubleVertical), kPopup);
  Put(left, top + 2, kDoubleBottomLeft + std::u16string(width, kDoubleHorizontal) + kDoubleBottomRight, kPopup);
  for (;;) {
    EFI_INPUT_KEY key{};
    if (!io_.ReadKey(&key)) return false;
    char16_t c = key.UnicodeChar;
    if (c == u'y' || c == u'Y') return *yes = true, true;
    if (c == u'n' || c == u'N' || key.ScanCode == kScanEsc) return *yes = false, true;
  }
}

// Needs at least one form, since the form index wraps by the number of forms. The result stays
// Unchanged unless a save, a discard or the end of the console replaces it.
SetupResult SetupBrowser::Run() {
  io_.SetAttribute(kBody);
  io_.ClearScreen();
  SetupResult result = SetupResult::Unchanged;
  for (;;) {
    Draw();
    std::vector<Row> rows = Rows();
    std::vector<size_t> selectable = Selectable(rows);
    // Capped in the same way as in Draw, so the row acted on below is the one just shown
    // highlighted.
    if (!selectable.empty()) selected_ = std::min(selected_, selectable.size() - 1);
    EFI_INPUT_KEY key{};
    if (!io_.ReadKey(&key)) {
      result = SetupResult::Hangup;
      break;
    }
    // Cleared before the key is handled, so a message set by this key is still there for the next
    // Draw.
    status_.clear();
    const Row* row = selectable.empty() ? nullptr : &rows[selectable[selected_]];
    // A break inside the switch leaves only the switch, so this flag carries the decision to stop
    // out to the loop.
    bool alive = true;
    switch (key.ScanCode) {
      case kScanUp:
        if (selected_ > 0) --selected_;
        break;
      case kScanDown:
        if (selected_ + 1 < selectable.size()) ++selected_;
        break;
      case kScanHome:
      case kScanPageUp:
        selected_ = 0;
        break;
      case kScanEnd:
      case kScanPageDown:
        selected_ = selectable.empty() ? 0 : selectable.size() - 1;
        break;
      case kScanLeft:
        // Left from the first form wraps to the last: with two forms, (0 + 2 - 1) % 2 is 1. The
        // selection returns to the top because the new form has different rows.
        form_ = (form_ + set_.forms.size() - 1) % set_.forms.size();
        selected_ = 0;
        break;
      case kScanRight:
        form_ = (form_ + 1) % set_.forms.size();
        selected_ = 0;
        break;
      case kScanF10:
        // A successful save closes the browser; after a failed one it stays open, with the reason
        // on the status line.
        if (Save()) {
          result = SetupResult::Saved;
          alive = false;
        }
        break;
      case kScanEsc: {
        // Without unsaved changes Esc leaves at once; otherwise it asks first, and a "no" returns
        // to the loop with the edits kept.
        if (answers_ == saved_) {
          alive = false;
          break;
        }
        bool yes = false;
        if (!Confirm(u"Leave without saving? (Y/N)", &yes)) {
          result = SetupResult::Hangup;
          alive = false;
        } else if (yes) {
          result = SetupResult::Discarded;
          alive = false;
        }
        break;
      }
      case kScanNull: {
        char16_t c = key.UnicodeChar;
        if (row == nullptr) break;
        if (c == kCharCarriageReturn || c == kCharLineFeed) {
          bool ok = true;
          // Enter opens a list for a choice or the language, flips a check box and opens the
          // number field for a numeric question. Only the two popups read keys, so only they can
          // report that the console ended.
          if (row->item == nullptr || row->item->kind == ItemKind::OneOf) ok = ChooseOption(*row);
          else if (row->item->kind == ItemKind::CheckBox) Step(*row, 1);
          else if (row->item->kind == ItemKind::Numeric) ok = EditNumber(*row->item);
          if (!ok) {
            result = SetupResult::Hangup;
            alive = false;
          }
        } else if (c == u'+' || c == u' ') {
          Step(*row, 1);
        } else if (c == u'-') {
          Step(*row, -1);
        }
        break;
      }
      default:
        break;
    }
    if (!alive) break;
  }
  // A user who left the console finds the screen as it was; otherwise the shell's screen again.
  io_.SetAttribute(Attribute(kLightGray, kBlack));
  if (result != SetupResult::Hangup) io_.ClearScreen();
  io_.EnableCursor(true);
  return result;
}

// Finds the HII protocol, picks a form set that parsed without being marked malformed, runs the
// browser on a copy of it and reports the outcome.
void RunSetup(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("setup"));
  VOID* interface = nullptr;
  if (s.Bs()->LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, &interface) != EFI_SUCCESS) {
    return s.Error("setup", "no HII database");
  }
  auto* hii = static_cast<EFI_HII_PROTOCOL*>(interface);
  // The first handle with forms whose variable exists, else the first with forms at all.
  std::optional<FormSet> chosen;
  for (EFI_HII_HANDLE h : AllHiiHandles(hii)) {
    std::optional<FormSet> set = ReadFormSet(hii, h);
    if (!set || set->malformed) continue;
    if (!chosen) chosen = set;
  }
  if (!chosen) return s.Error("setup", "the HII database holds no forms");
  SetupBrowser browser(s.Io(), s.St(), hii, *chosen);
  switch (browser.Run()) {
    case SetupResult::Saved: s.Print("setup: saved; the board reads it on the next boot (reset)\n"); break;
    case SetupResult::Discarded: s.Print("setup: changes discarded\n"); break;
    case SetupResult::Unchanged: s.Print("setup: nothing changed\n"); break;
    // The console is gone, so nothing is printed and the shell is asked to end as well.
    case SetupResult::Hangup: s.RequestExit(ShellExit::Hangup); break;
  }
}

}  // namespace fwp::shell
