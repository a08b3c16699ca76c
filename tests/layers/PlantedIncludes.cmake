# Runs CheckLayers.cmake on small trees made here, each holding one include
# that breaks a rule, and fails unless the check fails on it and names it;
# a clean tree must pass.
#   cmake -DCHECK=<CheckLayers.cmake> -DWORK_DIR=<scratch folder> [-DQT_INCLUDE_DIR=...] -P PlantedIncludes.cmake

# case name | file | its text | what the check must print
set(cases
  "clean|meter/Clean.cpp|#include <cmath>\n#include \"fft/U_FFT2.h\"\n|"
  "widget-in-meter|meter/Planted.cpp|#include <QtWidgets/QWidget>\n|layer meter may not include <QtWidgets/QWidget>"
  "qt-class-in-meter|meter/Planted.cpp|#include <QString>\n|layer meter may not include <QString>"
  "posix-in-analysis|analysis/Planted.cpp|#include <unistd.h>\n|layer analysis may not include <unistd.h> (system)"
  "widget-in-logic|app/Planted.cpp|#include <QPushButton>\n|layer logic may not include <QPushButton>"
  "upward|meter/Planted.cpp|#include \"app/Up.h\"\n|layer meter includes \"app/Up.h\" of layer logic"
  "logic-in-plots|app/plots/Planted.cpp|#include \"app/Up.h\"\n|layer plots includes \"app/Up.h\" of layer logic"
  "widget-in-plots|app/plots/Planted.cpp|#include <QWidget>\n|layer plots may not include <QWidget>"
  "logic-in-reading|app/ReadingTexts.cpp|#include \"app/Up.h\"\n|layer reading includes \"app/Up.h\" of layer logic"
  "not-from-root|analysis/Planted.cpp|#include \"Local.h\"\n|is not written from the source root")

set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 3)
    list(GET fields 3 expected)
  endif()
  string(REPLACE "\\n" "\n" text "${text}")
  set(tree "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/fft/U_FFT2.h" "#include <vector>\n")
  file(WRITE "${tree}/app/Up.h" "#include <string>\n")
  file(WRITE "${tree}/${file}" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DQT_INCLUDE_DIR=${QT_INCLUDE_DIR} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${expected}" at)
  if(expected STREQUAL "")
    if(NOT status EQUAL 0)
      message("${name}: a clean tree failed the check:\n${out}${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0 OR at EQUAL -1)
    message("${name}: the check did not fail with \"${expected}\":\n${out}${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} planted include(s) not caught")
endif()
message("every planted include was caught")
