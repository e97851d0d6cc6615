# Renders the manual page PAGE into OUT as HTML with GROFF, less the
# creation date, so that the same page gives the same file.
execute_process(COMMAND ${GROFF} -man -ww -Thtml ${PAGE}
  OUTPUT_VARIABLE html ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR errors)
  message(FATAL_ERROR "groff -Thtml ${PAGE} (status ${status}):\n${errors}")
endif()
string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
file(WRITE ${OUT} "${html}")
