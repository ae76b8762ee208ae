# Toolchain for the fuzz build: the host build's 32-bit Linux ABI compiled by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer in every object. libFuzzer's coverage goes only
# into the driver images and the targets (fuzz/CMakeLists.txt), not into the hosted platform.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(fw_fuzz_flags "-m32 -malign-double -fno-strict-aliasing -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -DFW_RAM_SIZE=0x0FF00000")
set(CMAKE_C_FLAGS_INIT "${fw_fuzz_flags}")
set(CMAKE_CXX_FLAGS_INIT "${fw_fuzz_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu)
