// The default machine of the simulator is assembled from board components: each one adds its
// devices and platform providers, and may act after each image and late in boot. Components
// register themselves (FW_BOARD_COMPONENT) so that each lives in its own file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/board/Settings.h"

namespace fwp {

class Platform;
struct ImageRecord;

class BoardComponent {
 public:
  virtual ~BoardComponent() = default;
  virtual const char* Name() const = 0;
  // Lower runs first.
  virtual int Order() const { return 100; }
  // Before any image runs: devices, protocols, variables, HOBs.
  virtual void Install(Platform& platform, const Settings& settings) {}
  // After each image's entry point returned.
  virtual void AfterImage(Platform& platform, const ImageRecord& image) {}
  // After every image ran and the controllers were connected.
  virtual void LateBoot(Platform& platform) {}
};

using BoardComponentFactory = std::unique_ptr<BoardComponent> (*)();
void RegisterBoardComponent(BoardComponentFactory factory);
// A fresh instance of every registered component, sorted by Order.
std::vector<std::unique_ptr<BoardComponent>> CreateBoardComponents();

#define FW_BOARD_COMPONENT(Type)                                                           \
  namespace {                                                                              \
  const bool registered_##Type = (::fwp::RegisterBoardComponent([]() -> std::unique_ptr<::fwp::BoardComponent> { \
                                    return std::make_unique<Type>();                       \
                                  }),                                                      \
                                  true);                                                   \
  }

}  // namespace fwp
