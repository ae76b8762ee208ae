// The platform's side of the HII database: seeds the "Setup" variable of the platform's setup
// form set and, as soon as the database driver has started, registers the platform's setup
// package (forms and strings in two languages) with NewPack, as a platform setup driver would.
// Settings: hii.Package (default true) registers the package; hii.SetupVariable (default true)
// creates "Setup" with the board's current values when it does not exist yet.
#pragma once

#include "platform/board/Board.h"
#include "platform/providers/hii/PlatformSetupPackage.h"

namespace fwp {

class HiiPlatformBoard : public BoardComponent {
 public:
  const char* Name() const override { return "hii"; }
  void Install(Platform& platform, const Settings& settings) override;
  void AfterImage(Platform& platform, const ImageRecord& image) override;

  // The values this board keeps in "Setup" before anyone changed them in a setup browser.
  static hii::PlatformSetupValues CurrentSetup();
  // Registers the platform package with the HII protocol found in the platform.
  static EFI_STATUS RegisterPackage(Platform& platform, EFI_HII_HANDLE* handle);

  bool Attempted() const { return attempted_; }
  EFI_STATUS Status() const { return status_; }
  EFI_HII_HANDLE Handle() const { return handle_; }

 private:
  bool register_ = true;
  bool attempted_ = false;
  EFI_STATUS status_ = EFI_NOT_STARTED;
  EFI_HII_HANDLE handle_ = 0;
};

}  // namespace fwp
