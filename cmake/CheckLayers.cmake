# Which folder's sources may include which folders' headers: the product's layers, each
# resting only on those below it. Run as a test (cmake -DROOT=<tree> -P CheckLayers.cmake);
# every include that reaches past its folder's layers is listed, and the run fails. Every
# source of the tree belongs to a layer: a file under no folder of the table fails the run
# too, so a new folder is checked from its first file on. A file belongs to the longest
# folder of the table that holds it. A folder's tests/ and fuzz/ are left out, and so is the
# tree's tests/ (allowed: *): tests may reach for whatever they test.
set(layers
  "inspection:inspection"
  "shortcuts:shortcuts inspection"
  "win32:win32"
  "platform:platform inspection win32"
  "com:com win32"
  "res:res"
  "handler:handler com platform inspection res win32"
  "module:module handler com platform inspection res win32"
  "tools/lnkscan:tools/lnkscan platform inspection res win32"
  "tools/testshortcuts:tools/testshortcuts shortcuts"
  "tools/check:tools/check handler com win32"
  "demo:demo shortcuts win32"
  # Benchmarks measure the product from outside, as its tests do, with the tests' support.
  "bench:bench shortcuts platform inspection handler win32 tests/support tests/standin"
  "installer:installer"
  # The package's custom actions register the DLL and keep the registry entries it writes.
  "installer/actions:installer/actions handler com win32"
  # What cmake/wine-run.sh preloads into Wine: a Linux library of its own, below no layer.
  "cmake:cmake"
  "tests:*")

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers.cmake: ROOT (the tree) is not set")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/TreeSources.cmake")
drovik_tree_sources(sources "${ROOT}" h c cpp rc)

set(violations "")
set(nFiles 0)
foreach(source IN LISTS sources)
  # The longest folder of the table that holds the file.
  set(folder "")
  set(allowed "")
  foreach(layer IN LISTS layers)
    string(REPLACE ":" ";" parts "${layer}")
    list(GET parts 0 candidate)
    string(LENGTH "${candidate}" cchCandidate)
    string(LENGTH "${folder}" cchFolder)
    string(FIND "${source}" "${candidate}/" at)
    if(at EQUAL 0 AND cchCandidate GREATER cchFolder)
      set(folder "${candidate}")
      list(GET parts 1 allowed)
    endif()
  endforeach()
  if(folder STREQUAL "")
    string(APPEND violations "  ${source}: in no layer (add its folder to cmake/CheckLayers.cmake)\n")
    continue()
  endif()
  if(allowed STREQUAL "*" OR source MATCHES "^${folder}/(.*/)?(tests|fuzz)/")
    continue()
  endif()
  string(REPLACE " " ";" allowed "${allowed}")
  math(EXPR nFiles "${nFiles} + 1")
  file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    # A bare name is the including file's own folder.
    if(NOT header MATCHES "/")
      continue()
    endif()
    set(bAllowed FALSE)
    foreach(other IN LISTS allowed)
      if(header MATCHES "^${other}/")
        set(bAllowed TRUE)
      endif()
    endforeach()
    if(NOT bAllowed)
      string(APPEND violations "  ${source}: ${header} (${folder} may include: ${allowed})\n")
    endif()
  endforeach()
endforeach()
if(nFiles EQUAL 0)
  message(FATAL_ERROR "CheckLayers.cmake: no source found under ${ROOT}")
endif()
if(violations)
  message(FATAL_ERROR "includes that reach past their layer:\n${violations}")
endif()
message(STATUS "${nFiles} sources, every include within its layer")
