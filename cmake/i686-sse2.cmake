# Every 32-bit x86 target computes floating point in SSE2 registers, in the precision
# of its type, as on x86-64 (the x87 unit's extended precision rounds intermediate
# results differently). Set, not appended: a toolchain file is read more than once.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
