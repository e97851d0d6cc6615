# Fails unless the committed charts, doc/chart-<mode>.svg, are byte for byte
# what doc/charts.py draws now from the built program.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PYTHON} ${SOURCE}/charts.py ${PROGRAM} ${OUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "doc/charts.py failed: ${status}")
endif()

set(regenerate "If the change is meant, regenerate the charts from the top \
folder (build/ as the test workflow makes it) and commit them:\n\
  python3 doc/charts.py build/pembrix doc")
file(GLOB fresh RELATIVE ${OUT} ${OUT}/chart-*.svg)
file(GLOB committed RELATIVE ${SOURCE} ${SOURCE}/chart-*.svg)
if(NOT fresh STREQUAL committed)
  message(FATAL_ERROR "doc/charts.py draws ${fresh}; doc/ holds \
${committed}.\n${regenerate}")
endif()
foreach(chart IN LISTS fresh)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                  ${SOURCE}/${chart} ${OUT}/${chart}
                  RESULT_VARIABLE differ)
  if(differ)
    message(SEND_ERROR "doc/${chart} differs from ${OUT}/${chart}, which \
doc/charts.py drew from ${PROGRAM}.")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${regenerate}")
endif()
