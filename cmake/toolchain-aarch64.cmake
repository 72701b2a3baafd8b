# 64-bit ARM devices, with Debian's cross compiler and the arm64 libsystemd-dev
# installed beside the host's (dpkg --add-architecture arm64).
set(QUILLWARD_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
