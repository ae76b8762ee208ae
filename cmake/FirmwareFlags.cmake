# The firmware build's code-generation flags after its --target (the IA32 EFI toolchain uses
# them, and the host build compiles lib's copy functions with them for the benchmark and the copy
# tests): no exceptions, RTTI, stack probes, stack protector, SSE/MMX state or libc headers;
# 16-bit wchar_t.
set(FW_CODEGEN_FLAGS
    "-O2 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-stack-protector -mno-stack-arg-probe \
-fshort-wchar -fno-strict-aliasing -fno-threadsafe-statics -mno-sse -mno-mmx -fno-asynchronous-unwind-tables")
