// A whole boot of the default machine with the shell on a scripted ConIn; what the shell wrote
// is the platform's ConOut text.
#pragma once

#include <memory>

#include "platform/board/SystemBoot.h"
#include "platform/providers/TextConsole.h"
#include "platform/shell/Shell.h"
#include "platform/shell/tests/ScriptedKeys.h"
#include "platform/testing/FwTest.h"

namespace fwp::shell::testing {

class ShellFixture : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    boot_ = std::make_unique<SystemBoot>(platform(), Settings{});
    boot_->Run();
    keys_ = std::make_unique<ScriptedKeys>(platform());
    conOut().Clear();
  }

  ShellEnvironment Environment() {
    ShellEnvironment env;
    env.systemTable = st();
    env.imageHandle = platform().PlatformImageHandle();
    env.stop = keys_->Stop();
    for (auto& image : boot_->Images().Images()) {
      env.images.push_back({image->name, image->handle, image->status, image->unloaded});
    }
    return env;
  }

  // Types the lines, runs the shell until the keys run out, returns what it wrote.
  std::string Session(std::initializer_list<std::u16string> lines, ShellExit* how = nullptr) {
    for (const auto& line : lines) keys_->Line(line);
    return Run(how);
  }
  std::string Run(ShellExit* how = nullptr) {
    conOut().Clear();
    Shell shell(Environment());
    ShellExit exit = shell.Run();
    if (how != nullptr) *how = exit;
    return Lines(conOut().Utf8());
  }
  // CR LF as "\n", for expectations written as text.
  static std::string Lines(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
  }

  ScriptedKeys& keys() { return *keys_; }

 private:
  std::unique_ptr<SystemBoot> boot_;
  std::unique_ptr<ScriptedKeys> keys_;
};

inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace fwp::shell::testing
