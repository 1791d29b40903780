# Builds the portable units and their tests for 32-bit x86 Linux with Debian's
# g++-i686-linux-gnu and the multiarch (i386) libraries; they run natively.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LORIMAND_LINUX_TRIPLET i686-linux-gnu)
set(LORIMAND_LINUX_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/i686-sse2.cmake)
