# Intel MKL's 64-bit-integer (ILP64) BLAS with its OpenMP threading layer,
# linked as MATLAB links its mwblas: mkl_intel_ilp64, mkl_intel_thread,
# mkl_core and Intel's OpenMP runtime libiomp5. scripts/setup.sh installs
# them from PyPI (the wheels `mkl` and `intel-openmp`) into a prefix of
# their own (with Debian's pip, below its local/); TORVANE_MKL_ROOT names
# another prefix, such as a oneAPI installation's mkl/latest.
#
# Defines the imported target TorvaneMKL::ilp64 and TorvaneMKL_LIBRARY_DIR.
set(_torvane_mkl_default "$ENV{HOME}/.local/share/torvane/mkl")
if(DEFINED ENV{XDG_DATA_HOME} AND NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
  set(_torvane_mkl_default "$ENV{XDG_DATA_HOME}/torvane/mkl")
endif()
if(DEFINED ENV{TORVANE_MKL_ROOT} AND NOT "$ENV{TORVANE_MKL_ROOT}" STREQUAL "")
  set(_torvane_mkl_default "$ENV{TORVANE_MKL_ROOT}")
endif()
set(TORVANE_MKL_ROOT "${_torvane_mkl_default}" CACHE PATH "Prefix of Intel MKL (lib/ holds libmkl_core)")

# The wheels carry only the versioned files (libmkl_core.so.3), no
# development links; a oneAPI installation has both.
set(_torvane_mkl_parts intel_ilp64 intel_thread core)
set(_torvane_mkl_vars "")
foreach(part IN LISTS _torvane_mkl_parts)
  find_library(TorvaneMKL_${part}_LIBRARY
    NAMES mkl_${part} libmkl_${part}.so.3 libmkl_${part}.so.2
    HINTS "${TORVANE_MKL_ROOT}" PATH_SUFFIXES lib local/lib lib/intel64 NO_DEFAULT_PATH)
  list(APPEND _torvane_mkl_vars TorvaneMKL_${part}_LIBRARY)
endforeach()
find_library(TorvaneMKL_iomp5_LIBRARY NAMES iomp5
  HINTS "${TORVANE_MKL_ROOT}" "${TORVANE_MKL_ROOT}/../../compiler/latest"
  PATH_SUFFIXES lib local/lib lib/intel64 NO_DEFAULT_PATH)
list(APPEND _torvane_mkl_vars TorvaneMKL_iomp5_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(TorvaneMKL REQUIRED_VARS ${_torvane_mkl_vars}
  REASON_FAILURE_MESSAGE "scripts/setup.sh installs MKL into ${_torvane_mkl_default} (set TORVANE_MKL_ROOT for another prefix)")

if(TorvaneMKL_FOUND AND NOT TARGET TorvaneMKL::ilp64)
  get_filename_component(TorvaneMKL_LIBRARY_DIR "${TorvaneMKL_core_LIBRARY}" DIRECTORY)
  add_library(TorvaneMKL::ilp64 INTERFACE IMPORTED)
  # The executable calls only the interface layer; the threading layer and
  # the OpenMP runtime are needed by the core, so no linker may drop them.
  set(_torvane_mkl_link "")
  foreach(part IN LISTS _torvane_mkl_parts)
    list(APPEND _torvane_mkl_link "${TorvaneMKL_${part}_LIBRARY}")
  endforeach()
  set_target_properties(TorvaneMKL::ilp64 PROPERTIES
    INTERFACE_LINK_LIBRARIES "-Wl,--push-state,--no-as-needed;${_torvane_mkl_link};${TorvaneMKL_iomp5_LIBRARY};-Wl,--pop-state;pthread;m;dl"
    INTERFACE_COMPILE_DEFINITIONS TORVANE_BLAS_INT64)
endif()
mark_as_advanced(${_torvane_mkl_vars})
