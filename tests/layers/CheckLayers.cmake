# The layer rules of docs/ARCHITECTURE.md, checked on every source file:
# each include of the project's own headers is written from the source root
# ("meter/Meter.h"), names a file that exists, and reaches only into a layer
# that the including file's layer may use. Run by ctest (label "layers"):
#   cmake -DSOURCE_DIR=<the source root> -P CheckLayers.cmake
# Prints every wrong include and fails when there is one.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: SOURCE_DIR not set")
endif()

# Folder -> layer, the longer folder first where one holds the other.
set(folders   product fft analysis meter platform/qt platform capture app/window app/console app   tests   bench   tools)
set(layers    product fft analysis meter qt          platform capture window     console     logic clients clients clients)

# Layer -> the layers its files may include (its own always included).
set(uses_product  "")
set(uses_fft      "")
set(uses_analysis fft)
set(uses_meter    fft)
set(uses_platform "")
set(uses_qt       platform product)
set(uses_capture  platform)
set(uses_logic    capture platform analysis meter fft product)
set(uses_console  logic capture platform analysis meter fft product)
set(uses_window   console logic qt capture platform analysis meter fft product)
set(uses_clients  clients window console logic qt capture platform analysis meter fft product)

# Layer -> headers its files may not include although their layer is allowed
# (project headers as written, others as <Name>): the logic library runs no
# application object, uses no widgets and not the device layer's back-ends.
set(forbids_logic "platform/wavein/WaveInBackends.h" QCoreApplication QGuiApplication QApplication QtWidgets QWidget)

# The layer of a path from the source root, or "" for none.
function(layer_of path out)
  set(result "")
  list(LENGTH folders count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET folders ${i} folder)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/")
      list(GET layers ${i} result)
      break()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(sources "")
foreach(folder product fft analysis meter platform capture app tests bench tools)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.inc)
  list(APPEND sources ${found})
endforeach()

set(wrong 0)
set(checked 0)
foreach(source ${sources})
  layer_of("${source}" from)
  if(from STREQUAL "")
    message("${source}: in no layer")
    math(EXPR wrong "${wrong} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
    list(FIND forbids_${from} "${header}" forbidden)
    if(NOT forbidden EQUAL -1)
      message("${source}: layer ${from} may not include ${header}")
      math(EXPR wrong "${wrong} + 1")
      continue()
    endif()
    # The rest is about the project's own headers.
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    # Qt's moc output for a source with Q_OBJECT classes, generated beside it.
    if(header MATCHES "^[A-Za-z0-9_]+\\.moc$")
      continue()
    endif()
    if(NOT header MATCHES "/")
      message("${source}: \"${header}\" is not written from the source root")
      math(EXPR wrong "${wrong} + 1")
      continue()
    endif()
    if(NOT EXISTS ${SOURCE_DIR}/${header})
      message("${source}: \"${header}\" names no file under the source root")
      math(EXPR wrong "${wrong} + 1")
      continue()
    endif()
    layer_of("${header}" to)
    if(to STREQUAL "${from}")
      continue()
    endif()
    list(FIND uses_${from} "${to}" allowed)
    if(allowed EQUAL -1)
      message("${source}: layer ${from} includes \"${header}\" of layer ${to}")
      math(EXPR wrong "${wrong} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH sources files)
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} wrong include(s) in ${files} files")
endif()
message("${checked} includes in ${files} files follow the layer rules")
