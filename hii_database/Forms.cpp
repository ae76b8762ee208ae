// Forms: GetForms hands out the IFR pack or one form of it; UpdateForm inserts or removes
// operations at labels and can retitle forms and rename the form set's callback handle.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

// Offset just past the EFI_IFR_END_FORM_SET of a stored IFR pack.
UINT32 IfrEndOffset(const UINT8* ifr) {
  IfrWalker walk(ifr);
  UINT32 end = sizeof(EFI_HII_IFR_PACK);
  for (; walk.Current() != nullptr; walk.Next()) end = walk.Offset() + walk.Length();
  return end;
}

}  // namespace

// Form id 0 asks for the whole IFR pack; another id for the form from its EFI_IFR_FORM to the
// next EFI_IFR_END_FORM inclusive (or, when END_FORM is missing, up to END_FORM_SET exclusive).
// An absent form id gives EFI_SUCCESS with nothing written. On EFI_BUFFER_TOO_SMALL
// *BufferLength is the size needed; on success it is left as it was.
EFI_STATUS EFIAPI HiiGetForms(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_ID FormId, UINTN* BufferLength,
                              UINT8* Buffer) {
  if (This == nullptr || BufferLength == nullptr) return EFI_INVALID_PARAMETER;
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr || record->IfrBytes == 0) return EFI_NOT_FOUND;
  const UINT8* ifr = record->Ifr();
  const UINT8* start = ifr;
  UINT32 size = record->IfrBytes;
  if (FormId != 0) {
    IfrWalker walk(ifr);
    while (walk.Current() != nullptr &&
           !(walk.OpCode() == EFI_IFR_FORM_OP &&
             reinterpret_cast<const EFI_IFR_FORM*>(walk.Current())->FormId == FormId)) {
      walk.Next();
    }
    if (walk.Current() == nullptr) return EFI_SUCCESS;
    start = walk.Current();
    UINT32 first = walk.Offset();
    UINT32 end = first;
    for (; walk.Current() != nullptr && walk.OpCode() != EFI_IFR_END_FORM_SET_OP; walk.Next()) {
      end = walk.Offset() + walk.Length();
      if (walk.OpCode() == EFI_IFR_END_FORM_OP) break;
    }
    size = end - first;
  }
  if (*BufferLength < size || Buffer == nullptr) {
    *BufferLength = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  MemoryCopy(Buffer, start, size);
  return EFI_SUCCESS;
}

// Rebuilds the handle's record with its IFR changed: with AddData, the DataCount operations of
// Data are inserted after every EFI_IFR_LABEL whose LabelId is Label (the new record is sized
// for all of them); without, up to DataCount operations after each such label are dropped,
// stopping at an END_FORM, a LABEL or END_FORM_SET. FormUpdate retitles every form; FormSetUpdate
// sets every form set's CallbackHandle. The strings follow the new IFR unchanged.
// EFI_INVALID_PARAMETER for an unknown handle, a record without IFR, or Data whose operations
// are not well formed (then nothing changes).
EFI_STATUS EFIAPI HiiUpdateForm(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, EFI_FORM_LABEL Label, BOOLEAN AddData,
                                EFI_HII_UPDATE_DATA* Data) {
  if (This == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  PackageRecord* old = HandleRecord(This, Handle);
  if (old == nullptr || old->IfrBytes == 0) return EFI_INVALID_PARAMETER;

  const UINT8* data = reinterpret_cast<const UINT8*>(Data) + sizeof(EFI_HII_UPDATE_DATA);
  UINT32 count = Data->DataCount;
  UINT32 dataBytes = 0;
  if (AddData) {
    for (UINT32 k = 0; k < count; ++k) {
      if (!IfrOperationValid(data + dataBytes, 0xFF)) return EFI_INVALID_PARAMETER;
      dataBytes += data[dataBytes + 1];
    }
  }

  const UINT8* ifr = old->Ifr();
  UINT64 growth = 0;
  if (AddData) {
    for (IfrWalker walk(ifr); walk.Current() != nullptr; walk.Next()) {
      if (walk.OpCode() == EFI_IFR_LABEL_OP &&
          reinterpret_cast<const EFI_IFR_LABEL*>(walk.Current())->LabelId == Label) {
        growth += dataBytes;
      }
    }
  }
  PackageRecord* record = PackageRecordDerive(old, old->IfrBytes + growth, old->StringBytes);
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* out = record->Ifr();
  MemoryCopy(out, ifr, sizeof(EFI_HII_IFR_PACK));
  UINT32 written = sizeof(EFI_HII_IFR_PACK);

  auto copy = [&](const UINT8* bytes, UINT32 length) {
    MemoryCopy(out + written, bytes, length);
    written += length;
  };
  IfrWalker walk(ifr);
  while (walk.Current() != nullptr) {
    const UINT8* op = walk.Current();
    UINT8* copied = out + written;
    copy(op, walk.Length());
    if (walk.OpCode() == EFI_IFR_FORM_OP && Data->FormUpdate) {
      reinterpret_cast<EFI_IFR_FORM*>(copied)->FormTitle = Data->FormTitle;
    } else if (walk.OpCode() == EFI_IFR_FORM_SET_OP && Data->FormSetUpdate) {
      reinterpret_cast<EFI_IFR_FORM_SET*>(copied)->CallbackHandle = Data->FormCallbackHandle;
    } else if (walk.OpCode() == EFI_IFR_LABEL_OP && reinterpret_cast<const EFI_IFR_LABEL*>(op)->LabelId == Label) {
      if (AddData) {
        copy(data, dataBytes);
      } else {
        walk.Next();
        for (UINT32 dropped = 0; dropped < count && walk.Current() != nullptr; ++dropped) {
          UINT8 code = walk.OpCode();
          if (code == EFI_IFR_END_FORM_OP || code == EFI_IFR_LABEL_OP || code == EFI_IFR_END_FORM_SET_OP) break;
          walk.Next();
        }
        // The operation where dropping stopped is kept as it is.
        if (walk.Current() != nullptr) copy(walk.Current(), walk.Length());
      }
    }
    walk.Next();
  }
  // Bytes a caller's pack had after its END_FORM_SET stay with it.
  UINT32 end = IfrEndOffset(ifr);
  copy(ifr + end, old->IfrBytes - end);

  record->IfrBytes = written;
  WriteU32(out, written);
  MemoryCopy(record->Strings(), old->Strings(), old->StringBytes);
  PackageRecordReplace(InstanceFromHii(This), old->Handle, record);
  return EFI_SUCCESS;
}
