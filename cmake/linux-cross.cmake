# The part the Linux cross builds share: Debian's compilers for the target
# LORIMAND_LINUX_TRIPLET (set by the including file, with CMAKE_SYSTEM_PROCESSOR), and
# the target's libraries (libsqlite3, libcairo), never the host's: libraries from
# /usr/lib/<LORIMAND_LINUX_MULTIARCH>, pkg-config's files only from there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LORIMAND_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LORIMAND_LINUX_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LORIMAND_LINUX_MULTIARCH})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${LORIMAND_LINUX_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)
