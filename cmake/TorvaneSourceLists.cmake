# The module's source lists, relative to TORVANE_SOURCE_ROOT, as each
# folder's sources.cmake declares them. Usable from a project and from a
# script (cmake -P), so the CMake build and the Octave package are made
# from the same lists:
#   TORVANE_HOST_SOURCES    C++ units shared by both MEX files
#   TORVANE_DEVICE_SOURCES  CUDA units shared by both MEX files
#   TORVANE_POOL_ENTRY      entry point of the MEX file torvane
#   TORVANE_CONV_ENTRY      entry point of the MEX file torvane_conv
#   TORVANE_CONVT_ENTRY     entry point of the MEX file torvane_convt
#   TORVANE_POOL_OCT_ENTRY, TORVANE_CONV_OCT_ENTRY, TORVANE_CONVT_OCT_ENTRY
#                           entry points of the Octave-native modules
#   TORVANE_OCTAVE_HOST_SOURCES, TORVANE_OCTAVE_HOST_REPLACES,
#   TORVANE_OCTAVE_HOST_INCLUDE_DIR
#                           the Octave host of the Octave-native modules,
#                           the shared units it replaces, its mex.h
#   TORVANE_HOSTEXEC_RUNTIME_SOURCES, TORVANE_HOSTEXEC_INCLUDE_DIRS
#                           what stands in for the CUDA runtime and cuBLAS
#                           when the device units run on the host
set(TORVANE_SUBSYSTEMS gateway array pool conv support)
set(TORVANE_HOST_SOURCES "")
set(TORVANE_DEVICE_SOURCES "")
foreach(subsystem IN LISTS TORVANE_SUBSYSTEMS)
  if(EXISTS "${TORVANE_SOURCE_ROOT}/${subsystem}/sources.cmake")
    include("${TORVANE_SOURCE_ROOT}/${subsystem}/sources.cmake")
  endif()
endforeach()
include("${TORVANE_SOURCE_ROOT}/standin/sources.cmake")
include("${TORVANE_SOURCE_ROOT}/octave_host/sources.cmake")
