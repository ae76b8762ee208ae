// Once an image has installed EFI_BOOT_SCRIPT_SAVE_PROTOCOL, the board puts its recording
// wrapper in the recorder's place (BootScriptTap): every later Write and CloseTable is seen as
// its caller made it, for the report and the other board components.
#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/providers/BootScriptTap.h"

namespace fwp {
namespace {

class BootScriptBoard : public BoardComponent {
 public:
  const char* Name() const override { return "boot-script"; }
  int Order() const override { return 10; }
  void AfterImage(Platform& platform, const ImageRecord&) override { BootScriptTap::Install(platform); }
};

}  // namespace
FW_BOARD_COMPONENT(BootScriptBoard)
}  // namespace fwp
