# Which folder's sources may include which folders' headers: the product's layers, each
# resting only on those below it. Run as a test (cmake -DROOT=<tree> -P CheckLayers.cmake);
# every include that reaches past its folder's layers is listed, and the run fails.
# A folder's tests/ and fuzz/ are left out: tests may reach for whatever they test.
set(layers
  "inspection:inspection"
  "win32:win32"
  "platform:platform inspection win32"
  "com:com win32"
  "res:res"
  "handler:handler com platform inspection res win32"
  "module:module handler com platform inspection res win32"
  "tools/lnkscan:tools/lnkscan platform inspection res win32")

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers.cmake: ROOT (the tree) is not set")
endif()
set(violations "")
set(nFiles 0)
foreach(layer IN LISTS layers)
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE " " ";" allowed "${allowed}")
  file(GLOB_RECURSE sources RELATIVE "${ROOT}"
    "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.c" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.rc")
  foreach(source IN LISTS sources)
    if(source MATCHES "^${folder}/(.*/)?(tests|fuzz)/")
      continue()
    endif()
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
endforeach()
if(nFiles EQUAL 0)
  message(FATAL_ERROR "CheckLayers.cmake: no source found under ${ROOT}")
endif()
if(violations)
  message(FATAL_ERROR "includes that reach past their layer:\n${violations}")
endif()
message(STATUS "${nFiles} sources, every include within its layer")
