# When nvcc is present, build torvane_cuda: the module's host code with its
# device units compiled by nvcc, the CUDA runtime linked in. The MATLAB
# interface symbols stay undefined until a host (MATLAB, or the test host)
# provides them.
include(CheckLanguage)
check_language(CUDA)
if(NOT CMAKE_CUDA_COMPILER)
  message(STATUS "nvcc not found: the CUDA build is skipped")
  return()
endif()

if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  # The lowest architecture this toolkit supports. A plain number makes
  # CMake embed both its machine code and its PTX, so newer devices
  # compile the PTX at load. A toolkit that cannot list its architectures
  # keeps CMake's default.
  execute_process(COMMAND "${CMAKE_CUDA_COMPILER}" --list-gpu-arch
    OUTPUT_VARIABLE _torvane_archs OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX MATCHALL "compute_[0-9]+" _torvane_archs "${_torvane_archs}")
  list(TRANSFORM _torvane_archs REPLACE "compute_" "")
  if(_torvane_archs)
    list(SORT _torvane_archs COMPARE NATURAL)
    list(GET _torvane_archs 0 _torvane_lowest)
    set(CMAKE_CUDA_ARCHITECTURES "${_torvane_lowest}" CACHE STRING "CUDA architectures")
  endif()
endif()
enable_language(CUDA)
set(CMAKE_CUDA_STANDARD 17)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
find_package(CUDAToolkit REQUIRED)
message(STATUS "CUDA build for architectures ${CMAKE_CUDA_ARCHITECTURES}")

# One object library of the shared code; one shared library per MEX file.
add_library(torvane_cuda_core OBJECT ${TORVANE_HOST_SOURCES} ${TORVANE_DEVICE_SOURCES})
add_library(torvane_cuda SHARED $<TARGET_OBJECTS:torvane_cuda_core> ${TORVANE_POOL_ENTRY})
add_library(torvane_conv_cuda SHARED $<TARGET_OBJECTS:torvane_cuda_core> ${TORVANE_CONV_ENTRY})
add_library(torvane_convt_cuda SHARED $<TARGET_OBJECTS:torvane_cuda_core> ${TORVANE_CONVT_ENTRY})
foreach(target torvane_cuda_core torvane_cuda torvane_conv_cuda torvane_convt_cuda)
  target_include_directories(${target} PRIVATE
    "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/standin/mex/include")
  # torvane_warnings covers the C++ units. The host half of a .cu unit is
  # compiled from nvcc's generated code, whose line markers -Wpedantic
  # rejects, so it gets the rest of the set.
  target_link_libraries(${target} PRIVATE torvane_warnings)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra,-Wshadow,-Wnon-virtual-dtor>)
endforeach()
# The runtime is linked in statically; cuBLAS stays a shared library, as in
# a MATLAB build, which loads the cuBLAS MATLAB ships. Without a driver
# every launch is refused and no cuBLAS handle can be created. The host
# BLAS serves the host products.
foreach(target torvane_cuda torvane_conv_cuda torvane_convt_cuda)
  set_target_properties(${target} PROPERTIES CUDA_RUNTIME_LIBRARY Static LINKER_LANGUAGE CUDA)
  target_link_libraries(${target} PRIVATE CUDA::cudart_static CUDA::cublas torvane_blas)
endforeach()
set(TORVANE_HAS_CUDA ON)
