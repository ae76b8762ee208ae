/*
 * Wraps the measured code in plain C functions, so the harness needs none of the firmware types.
 * The copy and compare wrappers keep no state, while the script functions share one global bench:
 * open it first, write and close as often as wanted, then shut it.
 */
#include "Kernels.h"

#include <cstdlib>
#include <memory>

#include "lib/DriverSupportLib.h"
#include "platform/board/SystemBoot.h"
#include "platform/core/Platform.h"
#include "protocols/BootScriptSave.h"

extern "C" {

void* BenchAllocate(size_t size) { return std::malloc(size); }
void BenchFree(void* p) { std::free(p); }

void BenchMemoryCopy(void* destination, const void* source, size_t length) {
  MemoryCopy(destination, source, static_cast<UINTN>(length));
}

void BenchByteLoopCopy(void* destination, const void* source, size_t length) {
  // Volatile writes keep the compiler from replacing the loop with a memcpy call or wider stores.
  volatile UINT8* d = static_cast<volatile UINT8*>(destination);
  const UINT8* s = static_cast<const UINT8*>(source);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
}

int BenchMemoryCompare(const void* a, const void* b, size_t length) {
  return static_cast<int>(MemoryCompare(a, b, static_cast<UINTN>(length)));
}

size_t BenchSimulatedBoot() {
  fwp::Platform platform;
  fwp::SystemBoot boot(platform, {});
  boot.Run();
  return platform.Protocols().Handles().size();
}

namespace {
// images is built from platform, so platform must be declared first; destruction then runs the
// other way round.
struct ScriptBench {
  fwp::Platform platform;
  fwp::Dispatcher images{platform};
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = nullptr;
};
std::unique_ptr<ScriptBench> bench;
}  // namespace

void BenchScriptOpen() {
  bench = std::make_unique<ScriptBench>();
  bench->images.Run("S3ScriptRecorder");
  VOID* found = nullptr;
  bench->platform.BootServices()->LocateProtocol(&EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &found);
  bench->script = static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(found);
}

void BenchScriptWriteAndClose(int entries) {
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* script = bench->script;
  UINT32 value = 0x12345678;
  for (int i = 0; i < entries; ++i) {
    script->Write(script, 0, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint32, UINT64{0xE00D8114}, UINTN{1},
                  &value);
  }
  EFI_PHYSICAL_ADDRESS image = 0;
  script->CloseTable(script, 0, &image);
  // Frees the closed table's image, so repeated iterations do not pile up memory; the address goes
  // through uintptr_t to match the pointer's width.
  bench->platform.BootServices()->FreePool(reinterpret_cast<VOID*>(static_cast<uintptr_t>(image)));
}

void BenchScriptShut() { bench.reset(); }
}
