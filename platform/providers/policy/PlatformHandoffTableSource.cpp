/*
 * Hands out a pointer to an owned byte table through a protocol callback, with the status, pointer
 * and size altered by the configured Behaviour. The callback casts the interface pointer back to
 * its record to find the object, and counts the call before it checks the arguments.
 */
#include "platform/providers/policy/PlatformHandoffTableSource.h"

#include "platform/core/Platform.h"

namespace fwp {

PlatformHandoffTableSource::PlatformHandoffTableSource() {
  interface_.protocol.Revision = HANDOFF_TABLE_SOURCE_REVISION;
  interface_.protocol.GetHandoffTable = GetHandoffTable;
  interface_.self = this;
}

EFI_STATUS PlatformHandoffTableSource::Install(Platform& platform) {
  return platform.Protocols().Install(&handle_, &HANDOFF_TABLE_SOURCE_PROTOCOL_GUID, Protocol());
}

EFI_STATUS EFIAPI PlatformHandoffTableSource::GetHandoffTable(HANDOFF_TABLE_SOURCE_PROTOCOL* This, VOID** Table, UINTN* Size) {
  auto* self = reinterpret_cast<Interface*>(This)->self;
  ++self->calls_;
  if (Table == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  const Behaviour& b = self->behaviour_;
  // A plain failure leaves both outputs untouched; one with nullTable or reportedSize set still
  // writes them.
  bool writes = !EFI_ERROR(b.status) || b.nullTable || b.reportedSize.has_value();
  if (writes) {
    *Table = b.nullTable || self->table_.empty() ? nullptr : self->table_.data();
    *Size = b.reportedSize.value_or(static_cast<UINTN>(self->table_.size()));
  }
  return b.status;
}

}  // namespace fwp
