// Late in boot, a few sample calls of the English collation protocol (case-insensitive compare,
// pattern matching, conversion to a FAT name), kept as data for the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "platform/board/Board.h"

namespace fwp {

struct CollationSample {
  enum class Kind { Number, Boolean, Text };
  std::string call;  // as written in the report, e.g. StriColl("FILE.TXT", "file.txt")
  Kind kind = Kind::Number;
  INTN number = 0;
  bool boolean = false;
  std::string text;
  std::optional<bool> replaced;  // StrToFat: whether characters were replaced
};

struct CollationRun {
  bool installed = false;
  std::string languages;
  std::vector<CollationSample> samples;
};

class CollationBoard : public BoardComponent {
 public:
  const char* Name() const override { return "collation"; }
  // After the components that act on the machine: the samples only read.
  int Order() const override { return 950; }
  void LateBoot(Platform& platform) override;

  const std::optional<CollationRun>& Run() const { return run_; }

 private:
  std::optional<CollationRun> run_;
};

}  // namespace fwp
