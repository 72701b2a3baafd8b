# What Debian's multiarch cross builds share: the compiler named by the target
# triplet, and the target's libraries and pkg-config files under the triplet's
# own directories of the host's file system (no separate sysroot).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUILLWARD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILLWARD_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUILLWARD_CROSS_TRIPLET})

# Only the target's .pc files, never the host's: a host libsystemd would link
# and fail only on the device.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${QUILLWARD_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
