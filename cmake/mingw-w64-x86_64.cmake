# Cross build of the Windows x86-64 worker with Debian's MinGW-w64 (posix thread model,
# which std::thread and std::mutex need):
#
#     cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The result is one self-contained .exe: the C and C++ runtimes and winpthread are linked
# in, so a clean Windows 10 or 11 machine needs nothing installed beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vornel_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vornel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vornel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vornel_triple}-windres)

# Libraries, headers and packages come from the MinGW sysroot only.
set(CMAKE_FIND_ROOT_PATH /usr/${_vornel_triple})
include(${CMAKE_CURRENT_LIST_DIR}/cross-root.cmake)

# -static also takes libwinpthread in, which the posix thread model would otherwise load
# as a DLL. Windows gives the main thread 1 MiB of stack by default; the JSON writer and
# reader recurse once per nesting level, and the 8 MiB that Linux gives keeps deeply
# nested replies from a gateway from ending the process.
# Release as on Linux: -O2 (GCC 12 at -O3 warns falsely about std::string's own copies),
# and the shipped file without symbols, which Windows' debuggers cannot read anyway.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--stack,8388608")
