# The version every binary and the package carry, A.B.C.0: A and B set by hand in
# res/version.h, C the number of commits in the history of what is built (git rev-list
# --count HEAD), so that every commit's build has a version of its own and a later commit's
# package upgrades an earlier one's. The count is taken from git and from nowhere else: a
# source tree without its history (an exported copy, a shallow clone) stops the configure,
# since any number guessed there could repeat an earlier build's. A script that builds a
# copy of a checkout hands the checkout's count over in DROVIK_COMMIT_COUNT (the
# environment), as tests/release/reproducible.sh does.
# Sets DROVIK_VERSION (A.B.C.0), its fields DROVIK_VERSION_MAJOR, _MINOR, _PATCH, _BUILD and
# the text DROVIK_VERSION_TEXT ("A, B, C, 0"), and the interface library drovik_version, whose
# include folder holds drovik_build_version.h for res/version.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/res/version.h drovik_version_lines REGEX "^#define DROVIK_VERSION_(MAJOR|MINOR) ")
foreach(part MAJOR MINOR)
  if(NOT drovik_version_lines MATCHES "DROVIK_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "Drovik: no DROVIK_VERSION_${part} in res/version.h")
  endif()
  set(drovik_version_${part} ${CMAKE_MATCH_1})
endforeach()

if(DEFINED ENV{DROVIK_COMMIT_COUNT})
  set(drovik_commit_count "$ENV{DROVIK_COMMIT_COUNT}")
  if(NOT drovik_commit_count MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "Drovik: DROVIK_COMMIT_COUNT is '${drovik_commit_count}', not a number of commits")
  endif()
else()
  find_program(DROVIK_GIT git)
  if(NOT DROVIK_GIT)
    message(FATAL_ERROR "Drovik: git is missing; the version's third field is the number of commits in the "
                        "history (git rev-list --count HEAD). bash scripts/setup.sh installs git.")
  endif()
  execute_process(COMMAND ${DROVIK_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --is-shallow-repository
                  OUTPUT_VARIABLE drovik_shallow ERROR_VARIABLE drovik_git_error RESULT_VARIABLE drovik_git_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT drovik_git_status EQUAL 0)
    message(FATAL_ERROR "Drovik: ${CMAKE_SOURCE_DIR} is not a git checkout (${drovik_git_error}). The version's "
                        "third field is the number of commits in the history (git rev-list --count HEAD), and "
                        "without the history there is no such number: build from a clone (git clone), not from "
                        "a copy of the files.")
  endif()
  if(drovik_shallow STREQUAL "true")
    message(FATAL_ERROR "Drovik: ${CMAKE_SOURCE_DIR} is a shallow clone: its history is cut, so the number of "
                        "commits (the version's third field) would be too small and repeat an earlier build's. "
                        "Fetch the whole history first (git fetch --unshallow), or clone without --depth.")
  endif()
  execute_process(COMMAND ${DROVIK_GIT} -C ${CMAKE_SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE drovik_commit_count RESULT_VARIABLE drovik_git_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT drovik_git_status EQUAL 0 OR NOT drovik_commit_count MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "Drovik: git rev-list --count HEAD failed in ${CMAKE_SOURCE_DIR} ('${drovik_commit_count}')")
  endif()
  # A new commit (or a rebase, a checkout) moves HEAD or its log: configure again then.
  foreach(what HEAD logs/HEAD)
    execute_process(COMMAND ${DROVIK_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path ${what}
                    OUTPUT_VARIABLE drovik_git_file OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(EXISTS "${drovik_git_file}")
      set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${drovik_git_file}")
    endif()
  endforeach()
endif()
# Windows Installer keeps 16 bits of a product version's third field.
if(drovik_commit_count GREATER 65535)
  message(FATAL_ERROR "Drovik: ${drovik_commit_count} commits do not fit the version's third field (at most "
                      "65535): raise DROVIK_VERSION_MINOR in res/version.h and count from there.")
endif()

set(DROVIK_VERSION_MAJOR ${drovik_version_MAJOR})
set(DROVIK_VERSION_MINOR ${drovik_version_MINOR})
set(DROVIK_VERSION_PATCH ${drovik_commit_count})
set(DROVIK_VERSION_BUILD 0)
set(DROVIK_VERSION "${drovik_version_MAJOR}.${drovik_version_MINOR}.${DROVIK_VERSION_PATCH}.${DROVIK_VERSION_BUILD}")
set(DROVIK_VERSION_TEXT "${drovik_version_MAJOR}, ${drovik_version_MINOR}, ${DROVIK_VERSION_PATCH}, ${DROVIK_VERSION_BUILD}")
configure_file(${CMAKE_SOURCE_DIR}/res/drovik_build_version.h.in ${CMAKE_BINARY_DIR}/generated/drovik_build_version.h @ONLY)
add_library(drovik_version INTERFACE)
target_include_directories(drovik_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
message(STATUS "Drovik version ${DROVIK_VERSION}")
