// The setup browser: draws a form set of the HII database on the console (box-drawing frame,
// form tabs, questions with their current answers, the selected question's help), lets the
// user move with the arrow keys, change answers with Enter (or +/-), switch the language among
// the package's own, save with F10 and leave with Esc. Answers live in the form set's variable
// ("Setup" under its GUID), read when the browser starts and written only on save.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell/FormSet.h"
#include "platform/shell/Shell.h"

namespace fwp::shell {

enum class SetupResult { Saved, Discarded, Unchanged, Hangup };

class SetupBrowser {
 public:
  SetupBrowser(ShellIo& io, EFI_SYSTEM_TABLE* st, EFI_HII_PROTOCOL* hii, FormSet forms);
  SetupResult Run();

  // The answers as they stand (what F10 would write), for tests.
  const std::vector<uint8_t>& Answers() const { return answers_; }

 private:
  struct Row {
    const FormItem* item;  // null: the language question
  };
  void LoadAnswers();
  void LoadLanguages();
  bool Save();
  uint16_t Answer(const FormItem& q) const;
  void SetAnswer(const FormItem& q, uint16_t value);
  std::u16string Str(STRING_REF token) const;
  std::u16string ValueText(const Row& row) const;
  std::vector<Row> Rows() const;
  std::vector<size_t> Selectable(const std::vector<Row>& rows) const;

  void Draw();
  void Put(unsigned column, unsigned row, const std::u16string& text, unsigned attribute, unsigned width = 0);
  void Frame();
  void Status(const std::u16string& text);
  // Popups; each returns false when the session ended.
  bool ChooseOption(const Row& row);
  bool EditNumber(const FormItem& q);
  bool Confirm(const std::u16string& question, bool* yes);
  void ChangeLanguage(size_t index);
  void Step(const Row& row, int direction);

  ShellIo& io_;
  EFI_SYSTEM_TABLE* st_;
  EFI_HII_PROTOCOL* hii_;
  FormSet set_;
  std::vector<uint8_t> answers_, saved_;
  std::u16string variableName_;
  EFI_GUID variableGuid_{};
  UINT32 variableAttributes_ = 0;
  std::vector<std::u16string> languages_;      // three-letter codes of the package
  std::vector<std::u16string> languageNames_;  // their printable names
  size_t language_ = 0;
  size_t form_ = 0;
  size_t selected_ = 0;  // index into Selectable()
  unsigned columns_ = 80, rows_ = 25;
  std::u16string status_;
  bool ended_ = false;
};

// The shell's `setup` command.
void RunSetup(Shell& shell, const Args& args);

}  // namespace fwp::shell
