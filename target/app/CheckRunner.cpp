// The check registry (the ".fwchk" section) and the result lines.
#include "CheckRunner.h"

#include "Console.h"
#include "DriverLoader.h"

namespace target {
namespace {

// This sizes the pointer array on the stack of RunChecks, so registrations beyond 128 are counted
// but not run.
constexpr UINTN kMaxChecks = 128;

// The section's first and last pieces: every registration lies between them.
__attribute__((section(".fwchk$a"), used)) constinit const TargetCheck* const gChecksBegin = nullptr;
__attribute__((section(".fwchk$z"), used)) constinit const TargetCheck* const gChecksEnd = nullptr;

// Orders names by their first differing byte. The terminator takes part, so a prefix sorts first:
// "Ab" against "Abc" stops at index 2 and gives 0 - 99. The casts through UINT8 keep bytes above
// 0x7F from comparing as negative.
INTN CompareNames(const char* a, const char* b) {
  UINTN i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return static_cast<INTN>(static_cast<UINT8>(a[i])) - static_cast<INTN>(static_cast<UINT8>(b[i]));
}

// A strict order: two checks with equal Order and Driver are not before each other, which lets the
// insertion in CollectChecks keep them in section order.
bool RunsBefore(const TargetCheck* a, const TargetCheck* b) {
  if (a->Order != b->Order) return a->Order < b->Order;
  return CompareNames(a->Driver, b->Driver) < 0;
}

// The line goes out in pieces, so a long reason has the formatter's whole buffer to itself and the
// closing newline is still printed if the reason is cut.
void PrintResult(const char* verdict, const char* driver, const char* name, const char* why, va_list args) {
  Print("TARGET %s %s.%s", verdict, driver, name);
  if (why != nullptr) {
    Print(" ");
    PrintV(why, args);
  }
  Print("\n");
}

}  // namespace

UINTN CollectChecks(const TargetCheck** checks, UINTN capacity, UINTN* registered) {
  // Walked as addresses: the registrations are separate objects that the linker put side by
  // side, and the padding it may insert between pieces reads as null.
  UINTN begin = reinterpret_cast<UINTN>(&gChecksBegin) + sizeof(gChecksBegin);
  UINTN end = reinterpret_cast<UINTN>(&gChecksEnd);
  UINTN count = 0;
  *registered = 0;
  for (UINTN at = begin; at < end; at += sizeof(const TargetCheck*)) {
    // The volatile read makes the compiler load each slot from memory instead of reasoning from
    // the marker object the address was derived from.
    const TargetCheck* check = *reinterpret_cast<const TargetCheck* const volatile*>(at);
    if (check == nullptr) continue;
    ++*registered;
    // Registrations past the capacity are still counted above, which is how RunChecks notices that
    // some were left out. Section order, not Order, decides which ones those are.
    if (count == capacity) continue;
    UINTN i = count++;
    // Insertion sort step: later checks move up one slot until the new one fits. With orders 100
    // and 300 in the list, a 200 moves 300 to slot 2 and lands in slot 1.
    for (; i > 0 && RunsBefore(check, checks[i - 1]); --i) checks[i] = checks[i - 1];
    checks[i] = check;
  }
  return count;
}

void RunChecks(CheckContext& context) {
  const TargetCheck* checks[kMaxChecks];
  UINTN registered = 0;
  UINTN count = CollectChecks(checks, kMaxChecks, &registered);
  Print("TARGET INFO %u checks registered\n", registered);
  // With no check begun yet, Driver() yields "app", so this result prints as app.check-registry.
  // With 130 registrations count is 128 and the result is a failure, but the 128 still run.
  context.Expect(count == registered, "check-registry", "only %u of %u registered checks fit the run list", count,
                 registered);
  for (UINTN i = 0; i < count; ++i) {
    // Must precede Skip and Run, because every result line takes its driver name from the current
    // check.
    context.Begin(checks[i]);
    if (!DriverImagePresent(checks[i]->Driver)) {
      context.Skip("%s.efi is not on the disk", checks[i]->Driver);
      continue;
    }
    checks[i]->Run(context);
  }
  context.Begin(nullptr);
}

// The memory of earlier starts belongs to the loader, so it is shared by all checks. A failed
// start counts as a failure only when the check reports it, for instance through ExpectStatus.
EFI_STATUS CheckContext::StartDriver(const char* image, EFI_HANDLE* handle) { return DriverStart(image, handle); }

void CheckContext::Pass(const char* name) {
  ++passed_;
  Print("TARGET PASS %s.%s\n", Driver(), name);
}

void CheckContext::Fail(const char* name, const char* why, ...) {
  ++failed_;
  va_list args;
  va_start(args, why);
  PrintResult("FAIL", Driver(), name, why, args);
  va_end(args);
}

bool CheckContext::Expect(bool ok, const char* name, const char* why, ...) {
  if (ok) {
    Pass(name);
    return true;
  }
  // Counted here rather than through Fail, since a variadic function cannot hand its own arguments
  // on to another one.
  ++failed_;
  va_list args;
  va_start(args, why);
  PrintResult("FAIL", Driver(), name, why, args);
  va_end(args);
  return false;
}

bool CheckContext::ExpectStatus(EFI_STATUS status, EFI_STATUS expected, const char* name) {
  return Expect(status == expected, name, "returned %r, expected %r", status, expected);
}

void CheckContext::Info(const char* format, ...) {
  Print("TARGET INFO %s ", Driver());
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
  Print("\n");
}

void CheckContext::Skip(const char* why, ...) {
  ++skipped_;
  Print("TARGET SKIP %s ", Driver());
  va_list args;
  va_start(args, why);
  PrintV(why, args);
  va_end(args);
  Print("\n");
}

}  // namespace target
