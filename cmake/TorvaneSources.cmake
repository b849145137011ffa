# The module's sources, collected from every subsystem folder. Three MEX
# files share them: torvane (pooling), torvane_conv (convolution) and
# torvane_convt (transposed convolution), each adding only its own entry
# point.
set(TORVANE_SOURCE_ROOT "${PROJECT_SOURCE_DIR}")
include(TorvaneSourceLists)
list(TRANSFORM TORVANE_HOST_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
list(TRANSFORM TORVANE_DEVICE_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
foreach(list TORVANE_POOL_ENTRY TORVANE_CONV_ENTRY TORVANE_CONVT_ENTRY TORVANE_POOL_OCT_ENTRY TORVANE_CONV_OCT_ENTRY
    TORVANE_CONVT_OCT_ENTRY
    TORVANE_OCTAVE_HOST_SOURCES TORVANE_OCTAVE_HOST_REPLACES TORVANE_OCTAVE_HOST_INCLUDE_DIR)
  list(TRANSFORM ${list} PREPEND "${PROJECT_SOURCE_DIR}/")
endforeach()

# Host execution compiles each device unit as C++ by including it from a
# generated wrapper, so the kernels are the very same lines nvcc compiles.
set(TORVANE_HOSTEXEC_SOURCES "")
foreach(cu IN LISTS TORVANE_DEVICE_SOURCES)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${cu}")
  set(wrapper "${PROJECT_BINARY_DIR}/hostexec/${rel}.cpp")
  file(GENERATE OUTPUT "${wrapper}" CONTENT "#include \"${cu}\"\n")
  list(APPEND TORVANE_HOSTEXEC_SOURCES "${wrapper}")
endforeach()
