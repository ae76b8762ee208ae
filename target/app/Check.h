// On-target checks: each driver's check lives in checks/<Driver>Check.cpp and registers itself
// with FW_TARGET_CHECK. The runner starts every check in turn; a check loads its driver image
// (and any it depends on) through the context, exercises it and reports named results, each
// printed as one line:
//   TARGET PASS <Driver>.<result>
//   TARGET FAIL <Driver>.<result> <why>
// A check whose own image is not on the boot disk is not run; the runner prints
//   TARGET SKIP <Driver> <why>
#pragma once

#include "efi/Efi.h"

namespace target {

class CheckContext;

// One registered check. Static data (no constructor runs in this image): the records are
// collected by the linker, see FW_TARGET_CHECK.
struct TargetCheck {
  const char* Driver;  // deliverable name: its image is <Driver>.efi; results are "<Driver>.<name>"
  UINT32 Order;        // checks run by ascending Order, then by Driver name
  void (*Run)(CheckContext& context);
};

// Suggested orders: the producers other drivers locate at their entry run first.
inline constexpr UINT32 kOrderProducer = 100;
inline constexpr UINT32 kOrderConsumer = 200;
inline constexpr UINT32 kOrderLate = 300;

// What a check works with. Results go to the console at once, so a check that hangs or faults
// leaves every earlier result in the log.
class CheckContext {
 public:
  CheckContext(EFI_HANDLE appImage, EFI_SYSTEM_TABLE* systemTable) : appImage_(appImage), systemTable_(systemTable) {}

  EFI_HANDLE AppImage() const { return appImage_; }
  EFI_SYSTEM_TABLE* SystemTable() const { return systemTable_; }
  EFI_BOOT_SERVICES* BootServices() const { return systemTable_->BootServices; }
  EFI_RUNTIME_SERVICES* RuntimeServices() const { return systemTable_->RuntimeServices; }
  const char* Driver() const { return current_ != nullptr ? current_->Driver : "app"; }

  // Loads <image>.efi from the boot disk and starts it, once per run: a later call for the same
  // image returns the first call's status (and handle) without starting it again. EFI_NOT_FOUND
  // when the image is not on the disk; otherwise the status of LoadImage or of the entry point.
  // `handle` (may be null) receives the image handle; it is null when the image did not stay
  // loaded (a failed start unloads it).
  EFI_STATUS StartDriver(const char* image, EFI_HANDLE* handle = nullptr);

  // Result lines. `name` is short and has no spaces ("load", "mem-write"); `why` is printf-style.
  void Pass(const char* name);
  void Fail(const char* name, const char* why, ...);
  // Pass when `ok`, otherwise Fail with the reason; returns `ok`.
  bool Expect(bool ok, const char* name, const char* why, ...);
  // Pass when `status` equals `expected`, otherwise Fail naming both; returns the comparison.
  bool ExpectStatus(EFI_STATUS status, EFI_STATUS expected, const char* name);
  // An informational line ("TARGET INFO <Driver> ..."), not a result.
  void Info(const char* format, ...);

  UINTN Passed() const { return passed_; }
  UINTN Failed() const { return failed_; }
  UINTN Skipped() const { return skipped_; }

  // Used by the runner.
  void Begin(const TargetCheck* check) { current_ = check; }
  void Skip(const char* why, ...);

 private:
  EFI_HANDLE appImage_;
  EFI_SYSTEM_TABLE* systemTable_;
  const TargetCheck* current_ = nullptr;
  UINTN passed_ = 0;
  UINTN failed_ = 0;
  UINTN skipped_ = 0;
};

}  // namespace target

// Registers `record`, a namespace-scope `constinit const target::TargetCheck`, by placing a
// pointer to it in the image's ".fwchk" section. The linker sorts the ".fwchk$<suffix>" pieces by
// suffix: the runner's markers are "$a" and "$z", every check sits in "$m" between them.
#define FW_TARGET_CHECK(record)                                                   \
  __attribute__((section(".fwchk$m"), used)) constinit const ::target::TargetCheck* \
      const record##Registration = &(record)
