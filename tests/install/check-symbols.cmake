cmake_policy(SET CMP0057 NEW) # IN_LIST
# Fails unless the shared library LIBRARY exports exactly the functions that
# HEADER declares, all with the library's prefix, and beside them only the
# version node PEMBRIX_1 and the C library's own; and unless what it needs
# of the C library is all of one version, the oldest the architecture has
# (a memcpy of a size not known at compile time is of glibc 2.14 on x86-64,
# and the packages promise to run with 2.2.5).

# The dynamic symbols that nm lists with option (--defined-only or
# --undefined-only), into out.
function(dynamic_symbols option out)
  execute_process(COMMAND ${NM} -D ${option} ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${option} ${LIBRARY} failed")
  endif()
  set(${out} "${table}" PARENT_SCOPE)
endfunction()

dynamic_symbols(--defined-only table)
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F ]* [A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  if(name STREQUAL "PEMBRIX_1")
    continue()
  endif()
  if(NOT name MATCHES "^pembrix_")
    message(SEND_ERROR "${LIBRARY} exports ${name}")
  endif()
  list(APPEND exported ${name})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/header-functions.cmake)
header_functions(${HEADER} declared)
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    message(SEND_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST declared)
    message(SEND_ERROR "${LIBRARY} exports ${name}, which ${HEADER} lacks")
  endif()
endforeach()
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "No functions found in ${HEADER}")
endif()

dynamic_symbols(--undefined-only needed)
string(REGEX MATCHALL "[^\n]+@+GLIBC_[0-9.]+" needs "${needed}")
set(versions)
foreach(need IN LISTS needs)
  string(REGEX REPLACE ".*@+GLIBC_" "" version "${need}")
  list(APPEND versions ${version})
endforeach()
list(REMOVE_DUPLICATES versions)
list(LENGTH versions version_count)
if(version_count GREATER 1)
  message(SEND_ERROR "${LIBRARY} needs glibc versions ${versions}:\n${needed}")
endif()
message(STATUS "${count} functions exported, nothing else")
