/*
 * Drives one boot from a fresh set of components through installation, images, controller
 * connection and late steps. Components take their turns in sorted order, and a reset request ends
 * the run after the image or late step that raised it, with the records gathered so far left for
 * the caller.
 */
#include "platform/board/SystemBoot.h"

#include <algorithm>

#include "platform/providers/PlatformProviders.h"

namespace fwp {

// The board installs the platform's standard providers (once: a test fixture may have already).
SystemBoot::SystemBoot(Platform& platform, Settings settings)
    : platform_(platform), settings_(std::move(settings)), dispatcher_(platform) {
  PlatformProviders::Install(platform_);
}

SystemBoot::~SystemBoot() = default;

void SystemBoot::Run(const std::vector<std::string>& only) {
  components_ = CreateBoardComponents();
  for (auto& c : components_) {
    platform_.Protocols().PushRunning(c->Name());
    c->Install(platform_, settings_);
    platform_.Protocols().PopRunning();
  }
  // Published after the loop, so that HOBs added by any component's Install are in the list.
  if (platform_.Options().hobList) PlatformProviders::Of(platform_).Hobs().Publish();

  for (const std::string& name : BootOrder()) {
    // The filter keeps the boot order, and an image it leaves out is not recorded as not built.
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    if (!Dispatcher::ImageBuilt(name)) {
      notBuilt_.push_back(name);
      continue;
    }
    ImageRecord& image = dispatcher_.Run(name);
    for (auto& c : components_) c->AfterImage(platform_, image);
    // Tested after the AfterImage calls, so a reset requested there also stops the boot.
    if (platform_.ResetRequested()) {
      stoppedByReset_ = true;
      return;
    }
  }

  // Connect every controller, as the boot manager would.
  for (EFI_HANDLE h : platform_.Protocols().Handles()) {
    if (platform_.Protocols().Lookup(h) != nullptr) platform_.Protocols().ConnectController(h, nullptr, nullptr, TRUE);
  }
  for (auto& c : components_) {
    platform_.Protocols().PushRunning(c->Name());
    c->LateBoot(platform_);
    platform_.Protocols().PopRunning();
    if (platform_.ResetRequested()) {
      stoppedByReset_ = true;
      return;
    }
  }
}

}  // namespace fwp
