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
# clang 14 and GCC 12 pass an empty class by value differently on i686 mingw (GCC passes four
# bytes for it and its callee pops them, clang passes none): a call from our code into the
# string members that the GCC-built libstdc++ instantiates, such as the ones taking an
# iterator tag, returns to a corrupted stack (seen at -Os: the 32-bit DLL's registration
# crashed). _GLIBCXX_ASSERTIONS drops libstdc++'s explicit instantiation declarations of
# basic_string, so our code instantiates the strings it uses itself, in clang's one ABI; it
# also turns on the library's bounds assertions.
set(MINGW_CXX_EXTRA "-D_GLIBCXX_ASSERTIONS")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang-common.cmake)
