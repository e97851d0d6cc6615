# Fails unless the manual page shows the banner, the usage line and every
# mode with the description that the program's usage screen gives it.
execute_process(COMMAND ${PROGRAM} ERROR_VARIABLE screen)
file(READ ${MANPAGE} page)

string(REGEX MATCH "^[^\n]+" banner "${screen}")
string(REGEX MATCH "Usage:[^\n]+" usage "${screen}")
string(REGEX MATCHALL "\t[a-z0-9]+ - [^\n]+" modes "${screen}")
list(LENGTH modes count)
if(count EQUAL 0 OR NOT usage)
  message(FATAL_ERROR "No usage screen from ${PROGRAM}:\n${screen}")
endif()

# roff spells a hyphen-minus \-.
string(REPLACE " - " " \\- " banner "${banner}")
foreach(line IN ITEMS "${banner}" "${usage}")
  string(FIND "${page}" "\n${line}\n" at)
  if(at LESS 0)
    message(SEND_ERROR "The manual page lacks the line: ${line}")
  endif()
endforeach()
foreach(mode IN LISTS modes)
  string(REGEX REPLACE "^\t([a-z0-9]+) - (.*)$" ".B \\1\n\\2.\n" entry
         "${mode}")
  string(FIND "${page}" "${entry}" at)
  if(at LESS 0)
    message(SEND_ERROR "The manual page lacks the mode:${mode}")
  endif()
endforeach()
