// A lock held by running at its task priority level. Not re-entrant.
#include "lib/DriverSupportLib.h"

TplLock* TplLockInitialize(TplLock* lock, EFI_TPL tpl) {
  lock->Tpl = tpl;
  lock->SavedTpl = 0;
  lock->HoldCount = 0;
  return lock;
}

EFI_STATUS TplLockAcquire(TplLock* lock) {
  if (lock->HoldCount != 0) return EFI_ACCESS_DENIED;
  lock->SavedTpl = TheBootServices->RaiseTPL(lock->Tpl);
  lock->HoldCount = 1;
  return EFI_SUCCESS;
}

void TplLockRelease(TplLock* lock) {
  --lock->HoldCount;
  TheBootServices->RestoreTPL(lock->SavedTpl);
}
