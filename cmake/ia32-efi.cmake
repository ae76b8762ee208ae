# Toolchain for the firmware build: freestanding C++20 for IA32, linked into PE32 EFI images.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET i686-unknown-windows)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(FW_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(FW_LLVM_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
set(CMAKE_AR "${FW_LLVM_AR}" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "" CACHE FILEPATH "" FORCE)

include(${CMAKE_CURRENT_LIST_DIR}/FirmwareFlags.cmake)
set(FW_FREESTANDING_FLAGS "--target=i686-unknown-windows ${FW_CODEGEN_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${FW_FREESTANDING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FW_FREESTANDING_FLAGS}")
set(CMAKE_EXECUTABLE_SUFFIX ".efi")
set(CMAKE_CXX_LINK_EXECUTABLE "${FW_LLD_LINK} <LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

# Header dependencies for ninja. CMake leaves them out for a compiler that simulates MSVC on a
# Generic system, so a changed header would not rebuild the objects that include it.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
