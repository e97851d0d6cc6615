# Fails unless the title line of each manual page names this version, as
# the header has it: a new version changes them with it.
# Run with -DVERSION= -DPAGES=<page>;...
foreach(page IN LISTS PAGES)
  file(STRINGS ${page} title REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT title MATCHES "\"pembrix ${VERSION}\"")
    message(SEND_ERROR "${page}: ${title} does not name pembrix ${VERSION}")
  endif()
endforeach()
