# Fails unless the example in pembrix-guess(1) is the program's output for
# the sample it names, and the page describes every key of that output.
# -DPROGRAM= -DMANPAGE= -DSOURCE=<the source folder, where the sample is>
file(READ ${MANPAGE} page)
string(REGEX MATCH "\n\\$ pembrix\\\\-guess ([^\n]+)\n(([^.][^\n]*\n)+)\\.fi"
       example "${page}")
if(NOT example)
  message(FATAL_ERROR "${MANPAGE} has no example of pembrix-guess")
endif()
set(sample ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" shown)
string(REPLACE "\n" " " shown "${shown}")
string(REPLACE "\\-" "-" shown "${shown}")
execute_process(COMMAND ${PROGRAM} ${sample} WORKING_DIRECTORY ${SOURCE}
  OUTPUT_VARIABLE line RESULT_VARIABLE status)
string(STRIP "${line}" line)
if(NOT status EQUAL 0 OR NOT line STREQUAL shown)
  message(FATAL_ERROR "pembrix-guess ${sample} gives (status ${status})\n"
          "${line}\nnot, as the manual page shows,\n${shown}")
endif()
string(REGEX MATCHALL "[a-z0-9-]+=" keys "${line}")
foreach(key IN LISTS keys)
  string(REPLACE "=" "" key "${key}")
  string(REPLACE "-" "\\\\-" key "${key}")
  if(NOT page MATCHES "\n\\.BR? ([^\n]*[ \"])?${key}([ \",]|\n)")
    message(SEND_ERROR "${MANPAGE} does not describe the key ${key}")
  endif()
endforeach()
