# Builds the portable units and their tests for ARM64 Linux with Debian's
# g++-aarch64-linux-gnu; they run under qemu-aarch64-static. Linked statically: the
# emulator runs static programs that start threads, where dynamically linked ones
# hang. "char" is signed, as on Windows on ARM (ARM64 Linux has it unsigned).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LORIMAND_LINUX_TRIPLET aarch64-linux-gnu)
set(LORIMAND_LINUX_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# A static link takes the libraries' archives (CMakeLists.txt reads LORIMAND_LINK_STATIC)
# and their own dependencies too (the test canvas's cairo).
set(LORIMAND_LINK_STATIC ON)
set(PKG_CONFIG_ARGN --static CACHE STRING "")
set(CMAKE_C_FLAGS_INIT "-fsigned-char")
set(CMAKE_CXX_FLAGS_INIT "-fsigned-char")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
