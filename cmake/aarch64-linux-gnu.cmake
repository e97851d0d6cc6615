# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# The program is linked statically (PEMBRIX_STATIC), so it runs on any aarch64
# Linux. The tests are linked against the cross toolchain's own libraries in
# /usr/aarch64-linux-gnu, where qemu-aarch64 -L finds them: linked statically,
# GoogleTest's result streaming would pull in getaddrinfo, which a static
# glibc supports only with the shared libraries of its own version at run
# time, and the linker warns about it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PEMBRIX_STATIC ON)

find_program(PEMBRIX_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PEMBRIX_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
