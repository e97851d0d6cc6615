# What the library and the program do on one x86-64 CPU model under
# qemu-x86_64, which gives them that model's CPUID: the kernels it can run
# (KERNELS, slowest first) and the fastest of them picked, the unit tests
# with those kernels, and the sample converted exactly. qemu stops at an
# instruction that the model lacks, so a feature bit read wrongly fails here.
# Run with -DQEMU= -DCPU= -DKERNELS= -DKERNEL_NAME= -DCONVERT_TEST=
# -DAPI_TEST= -DPROGRAM= -DEXAMPLES= -DWORK=; -DCHOICE_ONLY=1 checks the
# kernels alone.
set(run ${QEMU} -cpu ${CPU})
function(expect_output want)
  execute_process(COMMAND ${run} ${ARGN} OUTPUT_VARIABLE got
                  ERROR_VARIABLE err RESULT_VARIABLE failed)
  if(failed OR NOT got STREQUAL "${want}\n" OR err)
    list(JOIN ARGN " " command)
    string(STRIP "${got}" got)
    message(FATAL_ERROR "-cpu ${CPU}: ${command} printed '${got}' ${err}"
            "(status ${failed}), not '${want}'")
  endif()
endfunction()
expect_output("${KERNELS}" ${KERNEL_NAME} --all)
string(REGEX REPLACE ".* " "" best "${KERNELS}")
expect_output("${best}" ${KERNEL_NAME})
if(CHOICE_ONLY)
  message(STATUS "-cpu ${CPU}: kernels ${KERNELS}, picks ${best}")
  return()
endif()

# The kernels by name: one this CPU cannot run is refused with ENOTSUP.
foreach(test IN ITEMS "${CONVERT_TEST}" "${API_TEST};--gtest_filter=Api.*")
  execute_process(COMMAND ${run} ${test} --gtest_brief=1
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "-cpu ${CPU}: ${test} failed")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/amiga.txt)
execute_process(COMMAND ${run} ${PROGRAM} /dos2ami ${EXAMPLES}/dos.txt
                        ${WORK}/amiga.txt
                RESULT_VARIABLE failed ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/amiga.txt
                        ${EXAMPLES}/amiga.txt RESULT_VARIABLE differs)
if(failed OR differs)
  message(FATAL_ERROR "-cpu ${CPU}: pembrix /dos2ami did not convert the "
          "sample exactly (status ${failed})")
endif()
message(STATUS "-cpu ${CPU}: kernels ${KERNELS}, picks ${best}")
