# Cross build for 64-bit Windows: clang (for __try/__except) on the mingw-w64 runtime.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang-common.cmake)
