# Cross-compiles the ARM64 Windows program and its test programs with Zig 0.11's
# clang, lld, mingw-w64 CRT and LLVM libc++ (scripts/arm64-win-cc; tools/zig holds
# the pinned toolchain). Nothing here runs them: there is no ARM64 Windows or Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-win-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-win-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-win-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-win-ranlib CACHE FILEPATH "")
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm64-win-windres)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Windows on ARM has a signed char, as its compilers make it.
set(CMAKE_C_FLAGS_INIT "-fsigned-char")
set(CMAKE_CXX_FLAGS_INIT "-fsigned-char")
