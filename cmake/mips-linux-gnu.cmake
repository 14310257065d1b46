# Cross build for the gateway: 32-bit big-endian MIPS (o32), Debian's
# mips-linux-gnu toolchain. Test programs run under qemu-mips-static with the
# cross sysroot, so CTest and test discovery work on the target ABI.
#
#   cmake -S . -B build/mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
#
# A firmware build names its own cross tools and sysroot (docs/size.md):
#   -DSL_TARGET_TRIPLE=<prefix of its gcc> -DCMAKE_SYSROOT=<its staging root>

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(SL_TARGET_TRIPLE mips-linux-gnu CACHE STRING "Prefix of the cross compiler and binutils")
# Debian's cross compiler has its sysroot built in; another one is given as
# CMAKE_SYSROOT, and the emulator then takes the libraries from there too.
if(CMAKE_SYSROOT)
  set(SL_TARGET_SYSROOT ${CMAKE_SYSROOT} CACHE PATH "Target libraries for the emulator")
else()
  set(SL_TARGET_SYSROOT /usr/${SL_TARGET_TRIPLE} CACHE PATH "Target libraries for the emulator")
endif()

set(CMAKE_C_COMPILER ${SL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SL_TARGET_TRIPLE}-g++)
# Binutils of the target, used by the ELF boundary check and for size reports.
set(CMAKE_CROSS_PREFIX ${SL_TARGET_TRIPLE}-)

# -EB -mabi=32: the compiler's default already, stated so that a differently
# configured compiler fails loudly instead of building another ABI.
# _FILE_OFFSET_BITS=64: under qemu-user the kernel serves a 64-bit process and
# hands out directory positions (ext4 hashes) that overflow the 32-bit dirent,
# so plain readdir fails with EOVERFLOW; the large-file calls have no such limit.
# SL_EXPECT_32BIT_TARGET: the tests assert at compile time that this really is
# the 32-bit big-endian ABI, where the record layout checks are active.
set(SL_TARGET_FLAGS "-EB -mabi=32 -D_FILE_OFFSET_BITS=64 -DSL_EXPECT_32BIT_TARGET")
set(CMAKE_C_FLAGS_INIT "${SL_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SL_TARGET_FLAGS}")

find_program(SL_QEMU_MIPS qemu-mips-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SL_QEMU_MIPS} -L ${SL_TARGET_SYSROOT})

# Headers and libraries from the cross sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH ${SL_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
