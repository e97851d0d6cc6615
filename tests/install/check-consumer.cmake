# The consumer in tests/install/consumer against the files installed in PREFIX:
#   STEP=install  installs the build tree BUILD there;
#   STEP=pkg-config  builds it with CC and the flags that pkg-config gives;
#   STEP=find_package  builds it with CMake's find_package(pembrix).
# Each build must convert the samples in EXAMPLES by every mode exactly as
# PROGRAM, the command line, does.
cmake_policy(SET CMP0057 NEW)
set(prefix ${WORK}/prefix)
if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()

set(libdir ${prefix}/${LIBDIR})
set(out ${WORK}/${STEP})
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
if(STEP STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs pembrix
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "pkg-config --cflags --libs pembrix: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror
      ${SOURCE}/consumer.c ${flags} -Wl,-rpath,${libdir} -o ${out}/consumer
    COMMAND_ERROR_IS_FATAL ANY)
  set(programs ${out}/consumer)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${out}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
      "-DCMAKE_C_FLAGS=-std=c99 -Wall -Wextra -Wpedantic"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${out}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(programs ${out}/consumer ${out}/consumer_static)
endif()

# The shared library that the consumer loads must be the installed one.
execute_process(COMMAND ldd ${out}/consumer OUTPUT_VARIABLE deps)
if(NOT deps MATCHES "libpembrix\\.so\\.1 => ${libdir}/libpembrix\\.so\\.1")
  message(FATAL_ERROR "${out}/consumer does not load ${libdir}:\n${deps}")
endif()

foreach(program IN LISTS programs)
  foreach(sample dos amiga)
    foreach(mode dos2ami ami2dos dos2mac mac2dos ami2mac mac2ami)
      set(input ${EXAMPLES}/${sample}.txt)
      execute_process(COMMAND ${program} ${mode} INPUT_FILE ${input}
        OUTPUT_FILE ${out}/got RESULT_VARIABLE status)
      execute_process(COMMAND ${PROGRAM} -${mode} INPUT_FILE ${input}
        OUTPUT_FILE ${out}/want ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${out}/got ${out}/want RESULT_VARIABLE differ)
      if(NOT status EQUAL 0 OR NOT differ EQUAL 0)
        message(SEND_ERROR "${program} ${mode} < ${sample}.txt: status "
                "${status}, output differs from ${PROGRAM}'s: ${differ}")
      endif()
    endforeach()
  endforeach()
endforeach()
# And the sample converts to its counterpart.
execute_process(COMMAND ${out}/consumer dos2ami
  INPUT_FILE ${EXAMPLES}/dos.txt OUTPUT_FILE ${out}/got)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
  ${out}/got ${EXAMPLES}/amiga.txt COMMAND_ERROR_IS_FATAL ANY)
