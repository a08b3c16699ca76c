# The layer rules of docs/ARCHITECTURE.md, checked on every source file:
# each include of the project's own headers is written from the source root
# ("meter/Meter.h"), names a file that exists, and reaches only into a layer
# that the including file's layer may use; each system header (<...>) is of a
# kind that the layer may use. Run by ctest (label "layers"):
#   cmake -DSOURCE_DIR=<the source root> [-DQT_INCLUDE_DIR=<Qt's headers>] -P CheckLayers.cmake
# Prints every wrong include and fails when there is one.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: SOURCE_DIR not set")
endif()

# Folder (or file) -> layer, the longer folder first where one holds the
# other. The reading as its listeners hear it and its texts are files of
# app/ in a layer of their own (the library tonwick_reading_texts), so that
# the plots use them without the logic.
set(reading_files app/BufferReading.h app/ReadingTexts.h app/ReadingTexts.cpp app/ShownText.h app/ShownText.cpp)
set(folders   product fft analysis meter platform/qt platform capture ${reading_files}
              app/plots app/window app/console app   tests   bench   tools)
set(layers    product fft analysis meter qt          platform capture reading reading reading reading reading
              plots     window     console     logic clients clients clients)

# Layer -> the layers its files may include (its own always included).
set(uses_product  "")
set(uses_fft      "")
set(uses_analysis fft)
set(uses_meter    fft)
set(uses_platform "")
set(uses_qt       platform product)
set(uses_capture  platform)
set(uses_reading  analysis meter fft)
set(uses_logic    reading capture platform analysis meter fft product)
set(uses_console  logic reading capture platform analysis meter fft product)
set(uses_plots    reading analysis meter fft)
set(uses_window   plots console logic reading qt capture platform analysis meter fft product)
set(uses_clients  clients window plots console logic reading qt capture platform analysis meter fft product)

# Layer -> headers its files may not include although their layer is allowed
# (project headers as written, others as <Name>): the logic library runs no
# application object, uses no widgets and not the device layer's back-ends;
# the console runs a QCoreApplication, never a window's.
set(forbids_logic "platform/wavein/WaveInBackends.h" QCoreApplication QGuiApplication QApplication QtWidgets QWidget)
set(forbids_console QGuiApplication QApplication)

# Layer -> the kinds of system header (<...>) its files may include:
#   std      the C++ standard library
#   system   the C library, POSIX and the system's libraries (pulse/..., sndfile.h)
#   QtCore, QtGui, QtWidgets, QtSvg   the Qt module that holds the header
# The transform, the analysis, the reading, the recorder and the product
# texts use the standard library alone (the reading's texts the C library's
# locale too); the plots paint with Qt Gui, no widgets; Widgets live in the
# Qt layer and the window front-end.
set(system_product  std)
set(system_fft      std)
set(system_analysis std)
set(system_meter    std)
set(system_capture  std)
set(system_reading  std system)
set(system_platform std system QtCore)
set(system_qt       std system QtCore QtGui QtWidgets)
set(system_logic    std system QtCore)
set(system_console  std system QtCore)
set(system_plots    std QtCore QtGui)
set(system_window   std system QtCore QtGui QtWidgets QtSvg)
set(system_clients  any)

# The C++ standard library's headers (C++20).
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
  climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
  limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
  ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector version)

# The kind of a system header, as above. A Qt header is told by its name
# (Q... or Qt...) and placed in its module by the folder of Qt's headers that
# holds it (QT_INCLUDE_DIR, given by the build); without that folder every Qt
# header counts as QtWidgets, the strictest.
set(qt_modules QtCore QtGui QtWidgets QtSvg)
function(system_kind header out)
  list(FIND standard_headers "${header}" position)
  if(NOT position EQUAL -1)
    set(${out} std PARENT_SCOPE)
    return()
  endif()
  if(header MATCHES "^Q")
    string(REGEX REPLACE "/.*" "" head "${header}")
    list(FIND qt_modules "${head}" position)
    if(NOT position EQUAL -1)
      set(${out} "${head}" PARENT_SCOPE)
      return()
    endif()
    if(QT_INCLUDE_DIR)
      foreach(module ${qt_modules})
        if(EXISTS "${QT_INCLUDE_DIR}/${module}/${header}")
          set(${out} ${module} PARENT_SCOPE)
          return()
        endif()
      endforeach()
    endif()
    set(${out} QtWidgets PARENT_SCOPE)
    return()
  endif()
  set(${out} system PARENT_SCOPE)
endfunction()

# The layer of a path from the source root, or "" for none.
function(layer_of path out)
  set(result "")
  list(LENGTH folders count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET folders ${i} folder)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/" OR path STREQUAL "${folder}")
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
# One wrong include: said, and counted.
macro(complain text)
  message("${text}")
  math(EXPR wrong "${wrong} + 1")
endmacro()
set(checked 0)
foreach(source ${sources})
  layer_of("${source}" from)
  if(from STREQUAL "")
    complain("${source}: in no layer")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
    list(FIND forbids_${from} "${header}" forbidden)
    if(NOT forbidden EQUAL -1)
      complain("${source}: layer ${from} may not include ${header}")
      continue()
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
      list(FIND system_${from} any anything)
      if(anything EQUAL -1)
        system_kind("${header}" kind)
        list(FIND system_${from} "${kind}" allowed)
        if(allowed EQUAL -1)
          complain("${source}: layer ${from} may not include <${header}> (${kind})")
        endif()
      endif()
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    # Qt's moc output for a source with Q_OBJECT classes, generated beside it.
    if(header MATCHES "^[A-Za-z0-9_]+\\.moc$")
      continue()
    endif()
    if(NOT header MATCHES "/")
      complain("${source}: \"${header}\" is not written from the source root")
      continue()
    endif()
    if(NOT EXISTS ${SOURCE_DIR}/${header})
      complain("${source}: \"${header}\" names no file under the source root")
      continue()
    endif()
    layer_of("${header}" to)
    if(to STREQUAL "${from}")
      continue()
    endif()
    list(FIND uses_${from} "${to}" allowed)
    if(allowed EQUAL -1)
      complain("${source}: layer ${from} includes \"${header}\" of layer ${to}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources files)
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} wrong include(s) in ${files} files")
endif()
message("${checked} includes in ${files} files follow the layer rules")
