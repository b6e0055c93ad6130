# Test helpers shared by every folder.
#
# drovik_add_test(NAME name SOURCES ... [LIBS ...] [DEPENDS target...] [SERIAL])
#   A GoogleTest program registered as one ctest entry. In the Windows build it runs under
#   Wine through the emulator wrapper, so WINEPREFIX must be set when ctest runs.
#   DEPENDS: what the test runs besides itself (Drovik.dll, the stand-in, tools), built first.
#   SERIAL: the test changes shared state (the prefix's registry) and runs alone.

if(WIN32)
  if(NOT TARGET gtest)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(DROVIK_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(DROVIK_GTEST GTest::gtest GTest::gtest_main)
endif()

function(drovik_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "drovik_add_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${DROVIK_GTEST})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
