# Every C and C++ source of the tree as clang-format writes it (.clang-format at the root).
# Run as a test (cmake -DROOT=<tree> -DCLANG_FORMAT=<program> -P CheckFormat.cmake); each
# place off the format is shown, and the run fails: `clang-format -i FILE` mends it.
if(NOT ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "CheckFormat.cmake: ROOT (the tree) and CLANG_FORMAT must be set")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/TreeSources.cmake")
drovik_tree_sources(sources "${ROOT}" h c cpp)
list(LENGTH sources nFiles)
if(nFiles EQUAL 0)
  message(FATAL_ERROR "CheckFormat.cmake: no source found under ${ROOT}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${sources}
  WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sources off the tree's format (above); clang-format -i on each mends it")
endif()
message(STATUS "${nFiles} sources, each as clang-format writes it")
