# Fails when the converter's library refers to any function that does I/O,
# ends the program or allocates: those belong to the driver alone.
# Run with -DNM=<nm> -DLIB=<static library>.
execute_process(COMMAND ${NM} -u ${LIB} OUTPUT_VARIABLE undefined
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} -u ${LIB} failed")
endif()
set(forbidden "printf|puts|putc|fwrite|fflush|perror|fopen|fclose|exit|abort|\
terminate|malloc|calloc|realloc|free|_Znwm|_Znam|_ZdlPv|_ZdaPv|write|read|open|\
close|strerror|__cxa_throw")
# A sanitizer's hooks (__asan_stack_malloc_0, ..._abort) are not the code's.
string(REGEX REPLACE "[ \t]U[ \t]+__(asan|ubsan|sanitizer)_[^\n]*" ""
       undefined "${undefined}")
string(REGEX MATCHALL "[ \t]U[ \t]+[^\n]*(${forbidden})[^\n]*" found
       "${undefined}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "The converter refers to:\n${found}")
endif()
message(STATUS "No I/O, exit or allocation in ${LIB}")
