// The measured work, compiled like the rest of the host build (-malign-double). Only plain C
// types cross to the benchmark harness, whose library is built without that flag.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void* BenchAllocate(size_t size);
void BenchFree(void* p);
void BenchMemoryCopy(void* destination, const void* source, size_t length);
void BenchByteLoopCopy(void* destination, const void* source, size_t length);
int BenchMemoryCompare(const void* a, const void* b, size_t length);
// One whole simulated boot of every built image; returns the number of handles at the end.
size_t BenchSimulatedBoot();
// A platform with the boot script recorder started, kept across iterations.
void BenchScriptOpen();
void BenchScriptWriteAndClose(int entries);
void BenchScriptShut();
}
