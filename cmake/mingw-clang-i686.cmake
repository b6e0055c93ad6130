# Cross build for 32-bit Windows, the 64-bit toolchain's twin: the same clang, lld and windres
# for i686 on the mingw-w64 runtime.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLE i686-w64-mingw32)
# C++ exceptions on i686 unwind through DWARF tables that GCC's crtbegin.o registers at
# start-up; clang does not find that file on its own (-B names its folder), and without it
# every throw, even one caught a frame above, ends the process.
# Programs take the posix GCC's runtime (the tests use std::thread). DLLs take the win32
# thread model's: its unwinder and C++ runtime keep their locks and thread data with the
# system's own calls, where the posix one brings winpthread along, 30 KB of the 32-bit
# Drovik.dll's budget of 128 KiB. The C++ headers are the posix GCC's for both; nothing the
# DLLs use differs between the two.
set(MINGW_EXE_RUNTIME "-L/usr/lib/gcc/${MINGW_TRIPLE}/12-posix -B/usr/lib/gcc/${MINGW_TRIPLE}/12-posix -lpthread")
set(MINGW_DLL_RUNTIME "-L/usr/lib/gcc/${MINGW_TRIPLE}/12-win32 -B/usr/lib/gcc/${MINGW_TRIPLE}/12-win32")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang-common.cmake)
