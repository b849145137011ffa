# The BLAS of the host products (sgemm, declared in support/blas_api.h):
#   TORVANE_BLAS=system     the system's libblas with 32-bit integers, the one
#                           Octave links (mkoctfile -p BLAS_LIBS); the default
#   TORVANE_BLAS=mkl_ilp64  Intel MKL's 64-bit-integer interface, threaded,
#                           as MATLAB links it through mwblas
#                           (TORVANE_BLAS_INT64); the Octave modules are
#                           not built then, since Octave's own sgemm_ takes
#                           32-bit integers and would be the one they call
# Everything that links torvane_blas gets the BLAS and its integer width.
set(TORVANE_BLAS system CACHE STRING "BLAS of the host products: system or mkl_ilp64")
set_property(CACHE TORVANE_BLAS PROPERTY STRINGS system mkl_ilp64)
add_library(torvane_blas INTERFACE)
if(TORVANE_BLAS STREQUAL "system")
  find_library(TORVANE_BLAS_LIBRARY NAMES blas REQUIRED)
  target_link_libraries(torvane_blas INTERFACE "${TORVANE_BLAS_LIBRARY}")
elseif(TORVANE_BLAS STREQUAL "mkl_ilp64")
  find_package(TorvaneMKL REQUIRED)
  target_link_libraries(torvane_blas INTERFACE TorvaneMKL::ilp64)
else()
  message(FATAL_ERROR "TORVANE_BLAS must be system or mkl_ilp64, not '${TORVANE_BLAS}'")
endif()
message(STATUS "BLAS of the host products: ${TORVANE_BLAS}")
