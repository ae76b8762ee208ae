/*
 * Seeds the setup variable during Install, then waits in AfterImage for the database driver to
 * start and registers the setup package once. The outcome stays in status_ and handle_ for the
 * accessors.
 */
#include "platform/board/components/HiiPlatformBoard.h"

#include "platform/core/GuidNames.h"
#include "platform/core/Platform.h"
#include "platform/dispatcher/Dispatcher.h"
#include "protocols/FontProvider.h"
#include "protocols/UnicodeCollation.h"

namespace fwp {

// Install stores these only when "Setup" is absent, so a changed value here doesn't reach a
// variable that already exists.
hii::PlatformSetupValues HiiPlatformBoard::CurrentSetup() {
  hii::PlatformSetupValues v;
  v.bootTimeout = 3;
  v.serialConsole = 1;
  v.terminalType = 3;
  v.sataMode = 1;
  v.hdAudio = 1;
  v.usbLegacy = 1;
  v.wakeOnLan = 0;
  v.fanTripPoint = 75;
  v.pcieAspm = 0;
  return v;
}

void HiiPlatformBoard::Install(Platform& platform, const Settings& settings) {
  RegisterGuidName(hii::kPlatformSetupGuid, "PlatformSetup");
  RegisterGuidName(EFI_HII_PROTOCOL_GUID, "EFI_HII_PROTOCOL");
  RegisterGuidName(FONT_PROVIDER_PROTOCOL_GUID, "FONT_PROVIDER_PROTOCOL");
  RegisterGuidName(EFI_UNICODE_COLLATION_PROTOCOL_GUID, "EFI_UNICODE_COLLATION_PROTOCOL");
  register_ = settings.Flag("hii.Package", true);
  if (settings.Flag("hii.SetupVariable", true) &&
      !platform.Variables().Find(u"Setup", hii::kPlatformSetupGuid).has_value()) {
    platform.Variables().Put(u"Setup", hii::kPlatformSetupGuid,
                             EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             CurrentSetup().Image());
  }
}

// A failed lookup returns before handle is touched, so the caller's value stays in place.
EFI_STATUS HiiPlatformBoard::RegisterPackage(Platform& platform, EFI_HII_HANDLE* handle) {
  VOID* found = nullptr;
  EFI_STATUS status = platform.Protocols().LocateProtocol(&EFI_HII_PROTOCOL_GUID, nullptr, &found);
  if (EFI_ERROR(status)) return status;
  auto* hii = static_cast<EFI_HII_PROTOCOL*>(found);
  hii::PackageList list(hii::kPlatformSetupGuid);
  hii::BuildPlatformSetupPackage(list);
  return hii->NewPack(hii, list.Get(), handle);
}

void HiiPlatformBoard::AfterImage(Platform& platform, const ImageRecord& image) {
  // Only exact success of the named image counts; a warning status is ignored as well.
  if (!register_ || attempted_ || image.name != "HiiDatabaseService" || image.status != EFI_SUCCESS) return;
  // Set before the call, so a failed registration is not tried again after later images.
  attempted_ = true;
  // Push and pop must stay paired. RegisterPackage reports failure through its status, so the pop
  // below is still reached.
  platform.Protocols().PushRunning(Name());
  status_ = RegisterPackage(platform, &handle_);
  platform.Protocols().PopRunning();
}

FW_BOARD_COMPONENT(HiiPlatformBoard)

}  // namespace fwp
