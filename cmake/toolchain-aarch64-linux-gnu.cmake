# Cross-compiling for 64-bit ARM Linux with Debian's cross compilers and the
# arm64 libraries of Debian multiarch (scripts/build-aarch64.sh installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VELMORA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VELMORA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELMORA_CROSS_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${VELMORA_CROSS_TRIPLE}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORA_CROSS_TRIPLE})

# The cross C library lives under /usr/aarch64-linux-gnu; multiarch puts the
# arm64 libraries in /usr/lib/aarch64-linux-gnu, beside the host's, with the
# headers shared in /usr/include. Search the cross root and the host prefix,
# where CMAKE_LIBRARY_ARCHITECTURE keeps library searches to arm64 directories.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMORA_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs built here run under qemu-user: the tests through ctest, and the
# tools the build itself runs (the song compiler, the bank writer). With
# multiarch's arm64 C library installed, its loader (/lib/ld-linux-aarch64.so.1)
# must load them: under `-L /usr/aarch64-linux-gnu` the cross tree's loader
# would pair with multiarch's libc.so.6, a different build of the C library,
# and the first pthread_create never returns. Without multiarch the cross
# tree alone is consistent.
if(EXISTS /lib/ld-linux-aarch64.so.1)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${VELMORA_CROSS_TRIPLE})
endif()
