/*
 * Places two output splitters and an input merger between the system table and the platform's own
 * consoles. Each output is first attached to the platform's provider, then all three protocols get
 * handles, and only after that does the table change. An early return therefore leaves the table's
 * console entries as they were.
 */
#include "platform/board/components/ConsoleBoard.h"

#include "platform/core/Platform.h"
#include "platform/providers/PlatformProviders.h"

namespace fwp {

void ConsoleBoard::Install(Platform& platform, const Settings& settings) {
  ProtocolDatabase& db = platform.Protocols();
  EFI_SYSTEM_TABLE* st = platform.SystemTable();
  // Read before SetConsoles replaces the table's entries, because the set passed to Follow needs
  // the platform's handles.
  const EFI_HANDLE platformOut = st->ConsoleOutHandle;
  const EFI_HANDLE platformErr = st->StandardErrorHandle;
  PlatformProviders& providers = PlatformProviders::Of(platform);

  out_ = std::make_unique<TextOutSplitter>(platform);
  err_ = std::make_unique<TextOutSplitter>(platform);
  in_ = std::make_unique<TextInMerger>(platform);
  out_->Attach(nullptr, providers.ConOut().Protocol());
  err_->Attach(nullptr, providers.StdErr().Protocol());
  if (EFI_ERROR(in_->Initialize())) return;

  EFI_HANDLE outHandle = nullptr, errHandle = nullptr, inHandle = nullptr;
  // Each handle starts out null, so each protocol goes on a new handle of its own. The chain stops
  // at the first failure.
  if (EFI_ERROR(db.Install(&outHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, out_->Protocol())) ||
      EFI_ERROR(db.Install(&errHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, err_->Protocol())) ||
      EFI_ERROR(db.Install(&inHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, in_->Protocol()))) {
    return;
  }
  const std::set<EFI_HANDLE> ours = {platformOut, platformErr, outHandle, errHandle, inHandle};
  out_->Follow(ours);
  err_->Follow(ours);
  in_->Follow(ours);

  // ConIn first: SetConsoles brings the table's CRC up to date for all three.
  st->ConIn = in_->Protocol();
  st->ConsoleInHandle = inHandle;
  platform.SetConsoles(out_->Protocol(), outHandle, err_->Protocol(), errHandle);
}

FW_BOARD_COMPONENT(ConsoleBoard)

}  // namespace fwp
