// Google Benchmark harness (compiled without -malign-double to match the library's ABI).
#include <benchmark/benchmark.h>

#include <cstring>

#include "Kernels.h"

namespace {

// Owns two blocks with eight spare bytes each, so a copy may start a few bytes into the
// destination without running past its end. The equal fill makes a comparison run the full length,
// and it touches the memory before timing starts.
struct Buffers {
  explicit Buffers(size_t size) : size(size), a(static_cast<char*>(BenchAllocate(size + 8))),
                                  b(static_cast<char*>(BenchAllocate(size + 8))) {
    std::memset(a, 0x5A, size + 8);
    std::memset(b, 0x5A, size + 8);
  }
  ~Buffers() {
    BenchFree(a);
    BenchFree(b);
  }
  size_t size;
  char* a;
  char* b;
};

void BM_MemoryCopy(benchmark::State& state) {
  Buffers buffers(static_cast<size_t>(state.range(0)));
  const size_t offset = static_cast<size_t>(state.range(1));
  for (auto _ : state) {
    BenchMemoryCopy(buffers.b + offset, buffers.a, buffers.size);
    // Makes the compiler assume that the copied bytes are read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Three sizes times two destination offsets give six runs; offset 1 misaligns the destination
// against the source.
BENCHMARK(BM_MemoryCopy)->ArgsProduct({{64, 4096, 65536}, {0, 1}});

void BM_ByteLoopCopy(benchmark::State& state) {
  Buffers buffers(static_cast<size_t>(state.range(0)));
  for (auto _ : state) BenchByteLoopCopy(buffers.b, buffers.a, buffers.size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ByteLoopCopy)->Arg(4096);

// Both buffers hold the same bytes, so no early difference can end the comparison.
void BM_MemoryCompareEqual(benchmark::State& state) {
  Buffers buffers(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BenchMemoryCompare(buffers.a, buffers.b, buffers.size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoryCompareEqual)->Arg(4096);

void BM_SimulatedBoot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BenchSimulatedBoot());
}
BENCHMARK(BM_SimulatedBoot)->Unit(benchmark::kMillisecond);

// Opening and shutting stay outside the timed loop. Items are writes, iterations times the
// argument, so the rates for 21 and 1000 can be compared.
void BM_BootScriptWriteAndClose(benchmark::State& state) {
  BenchScriptOpen();
  for (auto _ : state) BenchScriptWriteAndClose(static_cast<int>(state.range(0)));
  BenchScriptShut();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BootScriptWriteAndClose)->Arg(21)->Arg(1000);

}  // namespace
