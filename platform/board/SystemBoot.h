// A whole simulated boot of the default machine: board components install the platform, every
// built image runs in boot order, controllers are connected and the late-boot steps run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/board/Settings.h"
#include "platform/dispatcher/Dispatcher.h"

namespace fwp {

class SystemBoot {
 public:
  SystemBoot(Platform& platform, Settings settings);
  ~SystemBoot();

  // Runs the boot. `only`, when not empty, limits the images to those named.
  void Run(const std::vector<std::string>& only = {});

  Dispatcher& Images() { return dispatcher_; }
  const Settings& Config() const { return settings_; }
  const std::vector<std::string>& NotBuilt() const { return notBuilt_; }
  const std::vector<std::unique_ptr<BoardComponent>>& Components() const { return components_; }
  // The installed board component of type T, or null when the boot has none.
  template <typename T>
  const T* Component() const {
    for (auto& component : components_) {
      if (auto* wanted = dynamic_cast<const T*>(component.get())) return wanted;
    }
    return nullptr;
  }
  // True when the boot stopped early because the machine was reset.
  bool StoppedByReset() const { return stoppedByReset_; }

 private:
  Platform& platform_;
  Settings settings_;
  Dispatcher dispatcher_;
  std::vector<std::unique_ptr<BoardComponent>> components_;
  std::vector<std::string> notBuilt_;
  bool stoppedByReset_ = false;
};

}  // namespace fwp
