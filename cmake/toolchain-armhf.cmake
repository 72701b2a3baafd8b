# 32-bit ARM (EABI, hard float) devices, with Debian's cross compiler and the
# armhf libsystemd-dev installed beside the host's (dpkg --add-architecture armhf).
set(QUILLWARD_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
