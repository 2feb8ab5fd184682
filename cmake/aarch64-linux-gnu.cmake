# Cross build of the Linux arm64 worker and its HTTP module with Debian's
# g++-aarch64-linux-gnu (12), against the arm64 Debian 11 root:
#
#     cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#       -DVORNEL_SYSROOT="$(scripts/debian-root arm64)" -DVORNEL_HTTP_BUNDLE="$(scripts/http-bundle arm64)"
#
# The compilers are wrappers (scripts/lib/cross-compilers, written into the build
# folder) that read the root's C library and nothing else of it. What is built runs
# here through Debian's qemu-user-static, the tests and the tests' discovery at build
# time, with its loader and libraries from the root: qemu is pointed (-L) at a folder
# that shows only the root's lib/ and usr/lib/, so that every other file a program
# opens is this machine's, as for a program of this machine's own (the root's whole
# tree would put its /etc/ssl/certs, say, in front of this machine's).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT VORNEL_SYSROOT)
  message(FATAL_ERROR "the arm64 build needs -DVORNEL_SYSROOT=$(scripts/debian-root arm64)")
endif()
# CMake reads this file again for each check it compiles, in a folder of its own: the
# checks get the root and the compilers written for the build.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNEL_SYSROOT VORNEL_CROSS_DIR)
if(NOT VORNEL_CROSS_DIR)
  set(VORNEL_CROSS_DIR ${CMAKE_BINARY_DIR}/cross)
endif()
if(NOT EXISTS ${VORNEL_CROSS_DIR}/bin/g++)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/cross-compilers
                          ${VORNEL_SYSROOT} ${VORNEL_CROSS_DIR}/bin
                  RESULT_VARIABLE _vornel_written)
  if(NOT _vornel_written EQUAL 0)
    message(FATAL_ERROR "could not write the arm64 compilers (above: why)")
  endif()
  file(MAKE_DIRECTORY ${VORNEL_CROSS_DIR}/libraries/usr)
  file(CREATE_LINK ${VORNEL_SYSROOT}/lib ${VORNEL_CROSS_DIR}/libraries/lib SYMBOLIC)
  file(CREATE_LINK ${VORNEL_SYSROOT}/usr/lib ${VORNEL_CROSS_DIR}/libraries/usr/lib SYMBOLIC)
endif()
set(CMAKE_C_COMPILER ${VORNEL_CROSS_DIR}/bin/gcc)
set(CMAKE_CXX_COMPILER ${VORNEL_CROSS_DIR}/bin/g++)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L ${VORNEL_CROSS_DIR}/libraries)

# Libraries, headers and packages from the root only.
set(CMAKE_FIND_ROOT_PATH ${VORNEL_SYSROOT})
include(${CMAKE_CURRENT_LIST_DIR}/cross-root.cmake)
