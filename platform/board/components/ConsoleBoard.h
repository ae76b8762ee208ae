// The platform's console selection: the system table's ConOut and StdErr become splitters and
// ConIn a merger. Behind each output are the platform's own log of what was written (which
// tests and the report read) and every text output a driver installs later (the VGA console
// and the serial terminals, when controllers are connected); behind ConIn every text input.
#pragma once

#include <memory>

#include "platform/board/Board.h"
#include "platform/providers/console/ConsoleSplitter.h"

namespace fwp {

class ConsoleBoard : public BoardComponent {
 public:
  const char* Name() const override { return "console"; }
  int Order() const override { return 5; }  // before any component installs a console
  void Install(Platform& platform, const Settings& settings) override;

  TextOutSplitter* Out() const { return out_.get(); }
  TextOutSplitter* Err() const { return err_.get(); }
  TextInMerger* In() const { return in_.get(); }

 private:
  std::unique_ptr<TextOutSplitter> out_;
  std::unique_ptr<TextOutSplitter> err_;
  std::unique_ptr<TextInMerger> in_;
};

}  // namespace fwp
