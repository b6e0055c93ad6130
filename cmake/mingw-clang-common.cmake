# The cross build for Windows shared by both toolchain files, which set MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first (and may set MINGW_EXE_RUNTIME and MINGW_DLL_RUNTIME): clang on the mingw-w64 runtime.
set(CMAKE_SYSTEM_NAME Windows)

set(MINGW_GCC_DIR /usr/lib/gcc/${MINGW_TRIPLE}/12-posix)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_SYSROOT /usr/${MINGW_TRIPLE})

# clang does not find the "12-posix" GCC installation on its own. One section per function
# and datum, so that the linker keeps only what is reached (below).
set(MINGW_SECTIONS "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-fms-extensions ${MINGW_SECTIONS} ${MINGW_CXX_EXTRA} -nostdinc++ -isystem ${MINGW_GCC_DIR}/include/c++ -isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLE} -isystem ${MINGW_GCC_DIR}/include/c++/backward")
set(CMAKE_C_FLAGS_INIT "-fms-extensions ${MINGW_SECTIONS}")
# Static runtime: the DLL depends on system DLLs only. Unreached sections go (the static C++
# runtime is most of the image otherwise), and no time stamp goes into the PE header, so the
# same sources give the same bytes. Where the runtime comes from (MINGW_EXE_RUNTIME for
# programs, MINGW_DLL_RUNTIME for DLLs) is the toolchain file's: by default the posix GCC's
# (its C++ runtime needs winpthread, hence -lpthread with -static).
set(MINGW_LINK "-fuse-ld=lld -Wno-unused-command-line-argument -static -Wl,--gc-sections -Wl,--no-insert-timestamp")
if(NOT DEFINED MINGW_EXE_RUNTIME)
  set(MINGW_EXE_RUNTIME "-L${MINGW_GCC_DIR} -lpthread")
endif()
if(NOT DEFINED MINGW_DLL_RUNTIME)
  set(MINGW_DLL_RUNTIME "${MINGW_EXE_RUNTIME}")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${MINGW_LINK} ${MINGW_EXE_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${MINGW_LINK} ${MINGW_DLL_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${MINGW_LINK} ${MINGW_DLL_RUNTIME}")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Windows test programs run under Wine, always in the prefix the caller pinned.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
