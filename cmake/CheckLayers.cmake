# Which folder's sources may include which folders' headers: the product's layers, each
# resting only on those below it. Run as a test (cmake -DROOT=<tree> -P CheckLayers.cmake);
# every include that reaches past its folder's layers is listed, and the run fails. Every
# source of the tree belongs to a layer: a file under no folder of the table fails the run
# too, so a new folder is checked from its first file on. A file belongs to the longest
# name of the table that holds it. A folder's tests/ and fuzz/ are left out, and so is the
# tree's tests/ (allowed: *): tests may reach for whatever they test.
#
# Each row is "NAMES:ALLOWED". A name is a folder, or, ending in *, the files of a folder whose
# names begin so (tools/lnkscan/walker* is walker.h and walker.cpp, tools/lnkscan/listing*
# also listing_posix.cpp), for the layers inside a folder.

# Inside lnkscan the steps of a scan are layers too: the walk and the report know nothing of
# each other or of the judging; the walk rests on its reading of the file system (listing*,
# and the exclusions), of which the judging takes a folder's listing; what all of them share
# sits below them. The wiring (pipeline, run, main, the options, the
# service) is the folder itself, over every step.
set(lnkscanBase "tools/lnkscan/names* tools/lnkscan/utf8* tools/lnkscan/ordered_window* tools/lnkscan/container_options* tools/lnkscan/thread_buffer*")
set(lnkscanListing "tools/lnkscan/listing* tools/lnkscan/exclude*")
set(lnkscanJudge "tools/lnkscan/judge* tools/lnkscan/container* tools/lnkscan/archive* tools/lnkscan/reader_process* tools/lnkscan/libarchive_pass*")
set(lnkscanReport "tools/lnkscan/report* tools/lnkscan/format*")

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
  "${lnkscanBase}:${lnkscanBase}"
  # What the judging makes and the report says.
  "tools/lnkscan/result*:tools/lnkscan/result* inspection"
  "${lnkscanListing}:${lnkscanListing} ${lnkscanBase} platform win32"
  "tools/lnkscan/walker*:tools/lnkscan/walker* ${lnkscanListing} ${lnkscanBase}"
  "${lnkscanJudge}:${lnkscanJudge} tools/lnkscan/listing* tools/lnkscan/result* ${lnkscanBase} platform inspection"
  "${lnkscanReport}:${lnkscanReport} tools/lnkscan/result* ${lnkscanBase} inspection"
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

# Whether path is under name: in the folder name, or (name ending in *) a file of its folder
# whose name begins so.
function(drovik_under out path name)
  if(name MATCHES "\\*$")
    string(REGEX REPLACE "\\*$" "" prefix "${name}")
    set(pattern "^${prefix}[^/]*$")
  else()
    set(pattern "^${name}/")
  endif()
  if(path MATCHES "${pattern}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/TreeSources.cmake")
drovik_tree_sources(sources "${ROOT}" h c cpp rc)

set(violations "")
set(nFiles 0)
foreach(source IN LISTS sources)
  # The longest name of the table that holds the file.
  set(layer "")
  set(allowed "")
  set(cchLayer 0)
  foreach(row IN LISTS layers)
    string(REPLACE ":" ";" parts "${row}")
    list(GET parts 0 names)
    string(REPLACE " " ";" names "${names}")
    foreach(name IN LISTS names)
      drovik_under(bUnder "${source}" "${name}")
      string(LENGTH "${name}" cchName)
      if(bUnder AND cchName GREATER cchLayer)
        set(layer "${name}")
        set(cchLayer ${cchName})
        list(GET parts 1 allowed)
      endif()
    endforeach()
  endforeach()
  if(layer STREQUAL "")
    string(APPEND violations "  ${source}: in no layer (add its folder to cmake/CheckLayers.cmake)\n")
    continue()
  endif()
  if(allowed STREQUAL "*" OR source MATCHES "/(tests|fuzz)/")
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
      drovik_under(bUnder "${header}" "${other}")
      if(bUnder)
        set(bAllowed TRUE)
      endif()
    endforeach()
    if(NOT bAllowed)
      string(APPEND violations "  ${source}: ${header} (${layer} may include: ${allowed})\n")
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
