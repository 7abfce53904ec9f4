# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for 64-bit ARM Linux (aarch64) with Debian's cross toolchain
# (crossbuild-essential-arm64) against the arm64 libraries installed side by
# side through multiarch (tools/setup-arm64.sh):
#   cmake --preset arm64
# (tools/build-arm64.sh does this and more.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MORVANE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MORVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MORVANE_CROSS_TRIPLET}-g++)

# Headers in /usr/include (and its aarch64-linux-gnu folder), libraries in
# /usr/lib/aarch64-linux-gnu: CMake finds them through the library
# architecture it reads from the compiler. pkg-config must look at the arm64
# .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${MORVANE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The build runs some of the programs it makes (the LV2 helper that writes the
# plug-in's Turtle, the manual page generator) and CTest runs the tests: under
# qemu's user-mode emulator, called explicitly (no binfmt_misc needed).
# The cross toolchain's loader and C library (libc6-arm64-cross, under
# /usr/aarch64-linux-gnu) are taken together: the loader of that package
# meeting the arm64 libc6 of the archive hangs a program as it starts a thread.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64-static -L /usr/${MORVANE_CROSS_TRIPLET} -E LD_LIBRARY_PATH=/usr/${MORVANE_CROSS_TRIPLET}/lib
    CACHE STRING "Runs the target's programs on the build machine")
