# Cross build for the board: ARMv5TE Linux, soft-float EABI (Debian armel),
# with Debian's cross compiler. Its C library lives in /usr/arm-linux-gnueabi;
# readline, ncurses, libcrypto and GoogleTest come from a private sysroot that
# scripts/armel-sysroot fills. Programs and tests are linked statically, so
# qemu-arm runs them without any of the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

if(NOT KIT_ARMEL_SYSROOT)
  set(KIT_ARMEL_SYSROOT "$ENV{HOME}/.cache/orvkit/armel-sysroot")
endif()
set(KIT_ARMEL_SYSROOT "${KIT_ARMEL_SYSROOT}" CACHE PATH "Unpacked armel libraries for the board build")
# Test projects of try_compile read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIT_ARMEL_SYSROOT)
if(NOT EXISTS "${KIT_ARMEL_SYSROOT}/.packages")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/armel-sysroot" "${KIT_ARMEL_SYSROOT}"
    RESULT_VARIABLE kit_sysroot_result)
  if(NOT kit_sysroot_result EQUAL 0)
    message(FATAL_ERROR "cannot unpack the armel sysroot into ${KIT_ARMEL_SYSROOT}")
  endif()
endif()

# -Wno-psabi: the notes on GCC 7.1's change of argument passing concern only
# objects built by older compilers, and everything here comes from this one.
set(kit_armel_flags "-march=armv5te -marm -Wno-psabi")
# 64-bit file offsets and inode numbers: without them readdir fails with
# EOVERFLOW on file systems whose directory offsets are hashes, as the host's
# are under qemu-arm.
string(APPEND kit_armel_flags " -D_FILE_OFFSET_BITS=64")
# The sysroot's per-architecture headers (OpenSSL's configuration), after the
# cross compiler's own.
string(APPEND kit_armel_flags " -idirafter ${KIT_ARMEL_SYSROOT}/usr/include/arm-linux-gnueabi")
set(CMAKE_C_FLAGS_INIT "${kit_armel_flags}")
set(CMAKE_CXX_FLAGS_INIT "${kit_armel_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ARMv5 has no atomic instructions of its own: what the compiler cannot do with
# the kernel's helpers (64-bit atomics, in libcrypto too) is left to libatomic.
set(CMAKE_C_STANDARD_LIBRARIES "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic")

set(CMAKE_FIND_ROOT_PATH "${KIT_ARMEL_SYSROOT}" /usr/arm-linux-gnueabi)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KIT_ARMEL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${KIT_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${KIT_ARMEL_SYSROOT}/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# The tests run under it, already when the build lists them.
find_program(KIT_QEMU_ARM qemu-arm)
if(NOT KIT_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found (Debian package qemu-user; scripts/setup installs it)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU_ARM})
