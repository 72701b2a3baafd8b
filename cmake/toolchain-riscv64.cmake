# 64-bit RISC-V devices, with Debian's cross compiler and Debian 13's
# libraries in a sysroot of their own, QUILLWARD_SYSROOT (made by
# scripts/cross-build.sh riscv64): Debian 12 has no riscv64 port, and Debian
# 13's libsystemd needs a newer C library (GLIBC_2.38) than the compiler's
# own (2.36). The compiler's C headers stay in front, so that the daemon asks
# for no symbol version above theirs; the link takes the sysroot's C library,
# against which libsystemd resolves.
set(QUILLWARD_CROSS_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)

if(NOT QUILLWARD_SYSROOT OR NOT EXISTS "${QUILLWARD_SYSROOT}/usr/lib/${QUILLWARD_CROSS_TRIPLET}")
  message(FATAL_ERROR "toolchain-riscv64.cmake: -DQUILLWARD_SYSROOT=DIR names no riscv64 sysroot"
    " (scripts/cross-build.sh riscv64 makes one)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLWARD_SYSROOT)
set(CMAKE_SYSROOT ${QUILLWARD_SYSROOT})
# Ahead of the compiler's own library directory, which it searches first.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${QUILLWARD_SYSROOT}/usr/lib/${QUILLWARD_CROSS_TRIPLET}")
set(ENV{PKG_CONFIG_LIBDIR}
    ${QUILLWARD_SYSROOT}/usr/lib/${QUILLWARD_CROSS_TRIPLET}/pkgconfig:${QUILLWARD_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUILLWARD_SYSROOT})
