# Makes the Windows zip from the build's CPack configuration, unpacks it and
# checks that it holds what a Windows user needs and nothing else; then runs
# the unpacked pembrix.exe on the DOS sample, and builds the consumer against
# the unpacked library through its CMake package, with the DLL and with the
# static library, and runs both; and so README.md's C example.
#
# Last, the cmd.exe and PowerShell lines of doc/building.md, each run in a
# folder that holds pembrix.exe and in.txt, the DOS sample.
#
# -DCPACK= -DCONFIG=<CPackConfig.cmake> -DWORK= -DVERSION= -DEXAMPLES= -DREADME= -DLICENSE=
# -DREADME_MD=<README.md>
# -DCONSUMER=<tests/install/consumer> -DTOOLCHAIN= -DOBJDUMP= -DLAUNCHER=<may be empty>
# -DBUILDING=<doc/building.md>
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "${command}: ${status}\n${out}")
  endif()
endfunction()

# Converts the DOS sample through the standard streams (and with NAMED
# through file names too) and compares the result with the AMIGA one.
function(converts exe switch)
  cmake_parse_arguments(PARSE_ARGV 2 arg NAMED "" "")
  get_filename_component(name ${exe} NAME_WE)
  set(want ${EXAMPLES}/amiga.txt)
  if(arg_NAMED)
    set(got ${WORK}/${name}-named.txt)
    run(${LAUNCHER} ${exe} ${switch} ${EXAMPLES}/dos.txt ${got})
    run(${CMAKE_COMMAND} -E compare_files ${got} ${want})
  endif()
  set(got ${WORK}/${name}-streams.txt)
  execute_process(COMMAND ${LAUNCHER} ${exe} ${switch}
    INPUT_FILE ${EXAMPLES}/dos.txt OUTPUT_FILE ${got}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${exe} ${switch} < dos.txt: ${status}\n${err}")
  endif()
  run(${CMAKE_COMMAND} -E compare_files ${got} ${want})
endfunction()

# The DLLs that a program or DLL imports, lower case.
function(imports file var)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file}: ${status}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
  list(TRANSFORM names REPLACE "DLL Name: " "")
  list(TRANSFORM names TOLOWER)
  list(SORT names)
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
run(${CPACK} --config ${CONFIG} -G ZIP -B ${WORK})
set(top pembrix-${VERSION}-win64)
set(zip ${WORK}/${top}.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${WORK}/*.zip)
  message(FATAL_ERROR "No ${zip}; cpack made: ${made}")
endif()
run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zip})

set(want
  LICENSE.txt README.txt include/pembrix/pembrix.h
  lib/cmake/pembrix/pembrixConfig.cmake
  lib/cmake/pembrix/pembrixConfigVersion.cmake
  lib/cmake/pembrix/pembrixTargets-release.cmake
  lib/cmake/pembrix/pembrixTargets.cmake lib/libpembrix.a
  lib/libpembrix.dll.a libpembrix.dll pembrix.1.html pembrix.3.html
  pembrix.exe pembrix-guess.exe pembrix-guess.1.html)
list(TRANSFORM want PREPEND ${top}/)
list(SORT want)
file(GLOB_RECURSE got RELATIVE ${WORK}/unpacked ${WORK}/unpacked/*)
list(SORT got)
if(NOT got STREQUAL want)
  list(JOIN got "\n  " got)
  list(JOIN want "\n  " want)
  message(FATAL_ERROR "${zip} holds\n  ${got}\nnot\n  ${want}")
endif()
set(dir ${WORK}/unpacked/${top})

# Text for Notepad: the original with CR LF line ends, and no others.
# (file(READ) drops CRs unless it reads HEX.)
foreach(text "README.txt;${README}" "LICENSE.txt;${LICENSE}")
  list(GET text 0 file)
  list(GET text 1 source)
  run(${CMAKE_COMMAND} -E compare_files --ignore-eol ${dir}/${file} ${source})
  file(READ ${dir}/${file} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  if(bytes MATCHES "(^|([^0].|0[^d]) )0a" OR bytes MATCHES "0d ([^0].|0[^a]|$)"
     OR NOT bytes MATCHES "0d 0a $")
    message(FATAL_ERROR "${file} has a line end other than CR LF")
  endif()
endforeach()
# Every file that README.txt names is in the zip, but for the examples' own
# and Windows' cmd.exe.
file(READ ${dir}/README.txt readme)
string(REGEX MATCHALL "[A-Za-z0-9_./\\-]+\\.(exe|dll|html|h|a|txt|svg|png)"
  named "${readme}")
list(REMOVE_DUPLICATES named)
list(REMOVE_ITEM named in.txt out.txt cmd.exe)
foreach(file IN LISTS named)
  string(REPLACE "\\" "/" file "${file}")
  if(NOT EXISTS ${dir}/${file})
    message(FATAL_ERROR "README.txt names ${file}, which the zip lacks")
  endif()
endforeach()
foreach(page "pembrix.1.html;/dos2ami" "pembrix.3.html;pembrix_stream_convert"
             "pembrix-guess.1.html;high-bytes")
  list(GET page 0 file)
  list(GET page 1 word)
  file(READ ${dir}/${file} html)
  if(NOT html MATCHES "<html>" OR NOT html MATCHES "${word}")
    message(FATAL_ERROR "${file} is no manual page in HTML naming ${word}")
  endif()
endforeach()

# Nothing beyond the system's DLLs, for the program and the library.
foreach(file pembrix.exe pembrix-guess.exe libpembrix.dll)
  imports(${dir}/${file} dlls)
  if(NOT dlls STREQUAL "kernel32.dll;msvcrt.dll")
    message(FATAL_ERROR "${file} imports ${dlls}")
  endif()
endforeach()

converts(${dir}/pembrix.exe /dos2ami NAMED)
# The guess of the DOS sample, named and through standard input.
execute_process(COMMAND ${LAUNCHER} ${dir}/pembrix-guess.exe dos.txt
  WORKING_DIRECTORY ${EXAMPLES} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
execute_process(COMMAND ${LAUNCHER} ${dir}/pembrix-guess.exe
  INPUT_FILE ${EXAMPLES}/dos.txt RESULT_VARIABLE status2
  OUTPUT_VARIABLE out2 ERROR_VARIABLE err2)
if(NOT status EQUAL 0 OR NOT out MATCHES "^dos.txt: DOS \\(size=297 crlf=12 "
   OR NOT status2 EQUAL 0 OR NOT out2 MATCHES "^-: DOS \\(size=297 crlf=12 ")
  message(FATAL_ERROR "pembrix-guess.exe on dos.txt: ${status} ${status2}\n"
          "${out}${err}${out2}${err2}")
endif()

# A program built as a Windows user would against the unpacked files.
set(build ${WORK}/consumer)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${build}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
  -Dpembrix_DIR=${dir}/lib/cmake/pembrix)
run(${CMAKE_COMMAND} --build ${build})
imports(${build}/consumer.exe dlls)
if(NOT "libpembrix.dll" IN_LIST dlls)
  message(FATAL_ERROR "consumer.exe imports ${dlls}, not libpembrix.dll")
endif()
imports(${build}/consumer_static.exe dlls)
if("libpembrix.dll" IN_LIST dlls)
  message(FATAL_ERROR "consumer_static.exe imports libpembrix.dll")
endif()
# The DLL beside the program, where Windows looks first.
file(COPY ${dir}/libpembrix.dll DESTINATION ${build})
converts(${build}/consumer.exe dos2ami)
converts(${build}/consumer_static.exe dos2ami)

# README.md's C example, as a Windows user would build it: its standard
# streams carry the bytes as they are, as on other systems.
file(READ ${README_MD} readme_md)
string(REGEX MATCH "```c\n([^`]*)```" c_example "${readme_md}")
if(NOT c_example)
  message(FATAL_ERROR "${README_MD} has no C example")
endif()
set(example ${WORK}/readme-example)
file(REMOVE_RECURSE ${example})
file(WRITE ${example}/dos2ami.c "${CMAKE_MATCH_1}")
file(WRITE ${example}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.16)\n"
  "project(readme_example LANGUAGES C)\n"
  "find_package(pembrix 1 REQUIRED)\n"
  "add_executable(dos2ami dos2ami.c)\n"
  "target_link_libraries(dos2ami PRIVATE pembrix::pembrix_static)\n")
run(${CMAKE_COMMAND} -S ${example} -B ${example}/build
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
  -Dpembrix_DIR=${dir}/lib/cmake/pembrix)
run(${CMAKE_COMMAND} --build ${example}/build)
converts(${example}/build/dos2ami.exe "")

# doc/building.md's lines for cmd.exe as they stand, through cmd /c; those
# for PowerShell as the commands they start (wine has no PowerShell), a
# cmd /c "..." with what is quoted, another through cmd /c too.
file(READ ${BUILDING} building)
set(lines "")
foreach(shell bat powershell)
  if(NOT building MATCHES "\n```${shell}\n([^`]*)```")
    message(FATAL_ERROR "${BUILDING} has no ${shell} block")
  endif()
  string(REGEX REPLACE "\n$" "" block "${CMAKE_MATCH_1}")
  string(REPLACE "\n" ";" block "${block}")
  list(APPEND lines ${block})
endforeach()
set(folder ${WORK}/cmd)
file(MAKE_DIRECTORY ${folder})
file(COPY ${dir}/pembrix.exe DESTINATION ${folder})
configure_file(${EXAMPLES}/dos.txt ${folder}/in.txt COPYONLY)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^cmd /c \"(.*)\"$" "\\1" line "${line}")
  file(REMOVE ${folder}/out.txt)
  execute_process(COMMAND ${LAUNCHER} cmd /c ${line}
    WORKING_DIRECTORY ${folder} RESULT_VARIABLE status ERROR_VARIABLE err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${folder}/out.txt
    ${EXAMPLES}/amiga.txt RESULT_VARIABLE differs)
  if(NOT status EQUAL 0 OR differs)
    message(FATAL_ERROR "cmd /c ${line}: status ${status}, out.txt not the "
            "AMIGA sample\n${err}")
  endif()
endforeach()
list(LENGTH lines count)
message(STATUS "${count} lines of ${BUILDING} convert the sample in cmd")
