# Builds the portable units and their tests for 32-bit x86 Linux with Debian's
# g++-i686-linux-gnu and the multiarch (i386) libraries; they run natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The target's libraries (libsqlite3, libcairo), never the host's: libraries from
# /usr/lib/i386-linux-gnu, pkg-config's files only from there.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/i686-sse2.cmake)
