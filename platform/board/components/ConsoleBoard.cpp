#include "platform/board/components/ConsoleBoard.h"

#include <zlib.h>

#include "platform/core/Platform.h"
#include "platform/providers/TextConsole.h"

namespace fwp {

void ConsoleBoard::Install(Platform& platform, const Settings& settings) {
  ProtocolDatabase& db = platform.Protocols();
  EFI_SYSTEM_TABLE* st = platform.SystemTable();
  const EFI_HANDLE platformHandle = st->ConsoleOutHandle;

  out_ = std::make_unique<TextOutSplitter>(platform);
  err_ = std::make_unique<TextOutSplitter>(platform);
  in_ = std::make_unique<TextInMerger>(platform);
  out_->Attach(nullptr, platform.ConOut().Protocol());
  err_->Attach(nullptr, platform.StdErr().Protocol());
  if (EFI_ERROR(in_->Initialize())) return;

  EFI_HANDLE outHandle = nullptr, errHandle = nullptr, inHandle = nullptr;
  if (EFI_ERROR(db.Install(&outHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, out_->Protocol())) ||
      EFI_ERROR(db.Install(&errHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, err_->Protocol())) ||
      EFI_ERROR(db.Install(&inHandle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, in_->Protocol()))) {
    return;
  }
  const std::set<EFI_HANDLE> ours = {platformHandle, outHandle, errHandle, inHandle};
  out_->Follow(ours);
  err_->Follow(ours);
  in_->Follow(ours);

  st->ConOut = out_->Protocol();
  st->ConsoleOutHandle = outHandle;
  st->StdErr = err_->Protocol();
  st->StandardErrorHandle = errHandle;
  st->ConIn = in_->Protocol();
  st->ConsoleInHandle = inHandle;
  st->Hdr.CRC32 = 0;
  st->Hdr.CRC32 = static_cast<UINT32>(crc32(0, reinterpret_cast<const Bytef*>(st), sizeof *st));
}

FW_BOARD_COMPONENT(ConsoleBoard)

}  // namespace fwp
