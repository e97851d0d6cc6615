# header_functions(<header> <var>): the names of the functions that the
# library's header declares (PEMBRIX_API ... pembrix_name(...)), into <var>.
function(header_functions header var)
  file(READ ${header} text)
  string(REGEX MATCHALL "PEMBRIX_API[^;(]*[ *](pembrix_[a-z_]+)\\(" decls
         "${text}")
  set(names)
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE ".*[ *](pembrix_[a-z_]+)\\($" "\\1" name "${decl}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "No functions found in ${header}")
  endif()
  set(${var} ${names} PARENT_SCOPE)
endfunction()
