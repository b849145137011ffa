# Fails unless the fat binary that nvcc embedded in LIBRARY (its .nv_fatbin
# section, extracted with OBJCOPY) names every kernel in KERNELS, a
# ;-separated list of fragments of their mangled names.
execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=.nv_fatbin "${LIBRARY}" "${OUTPUT}"
                RESULT_VARIABLE failed)
if(failed OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "no fat binary in ${LIBRARY}")
endif()
file(STRINGS "${OUTPUT}" names REGEX "kernel")
foreach(kernel IN LISTS KERNELS)
  string(FIND "${names}" "${kernel}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the fat binary of ${LIBRARY} has no ${kernel}")
  endif()
  message(STATUS "found ${kernel}")
endforeach()
