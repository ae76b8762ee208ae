// The on-target test application: an EFI application that a UEFI implementation boots from the
// disk. It supplies the platform parts the implementation lacks, runs every registered check
// against the driver images on the same disk, prints one result line per check, and ends QEMU
// through its debug-exit port with a status that says whether everything passed.
#include "CheckRunner.h"
#include "Console.h"
#include "DebugExit.h"
#include "DriverLoader.h"
#include "lib/DriverSupportLib.h"
#include "platform/TargetPlatform.h"

extern "C" EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  target::ConsoleInitialize(SystemTable->ConOut);
  target::Print("\nTARGET BEGIN firmware \"%ls\" revision %08x, system table revision %08x\n", SystemTable->FirmwareVendor,
                SystemTable->FirmwareRevision, SystemTable->Hdr.Revision);

  target::CheckContext context(ImageHandle, SystemTable);
  bool ready = context.ExpectStatus(target::PlatformInstall(ImageHandle, SystemTable), EFI_SUCCESS, "platform");
  if (ready) target::PlatformSelfCheck(context);
  ready = ready && context.ExpectStatus(target::DriverLoaderInitialize(ImageHandle), EFI_SUCCESS, "boot-volume");
  if (ready) target::RunChecks(context);

  target::Print("TARGET DONE %u passed, %u failed, %u skipped\n", context.Passed(), context.Failed(),
                context.Skipped());
  bool allPassed = context.Failed() == 0;
  PortWrite8(target::kDebugExitPort, allPassed ? target::kDebugExitAllPassed : target::kDebugExitSomeFailed);
  // Without the debug-exit device (another machine), the application returns to its loader.
  return allPassed ? EFI_SUCCESS : EFI_ABORTED;
}
