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
  # The lowest architecture this toolkit supports; CMake keeps its PTX too,
  # so newer devices compile it at load.
  execute_process(COMMAND "${CMAKE_CUDA_COMPILER}" --list-gpu-arch
    OUTPUT_VARIABLE _archs OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCHALL "compute_[0-9]+" _archs "${_archs}")
  list(TRANSFORM _archs REPLACE "compute_" "")
  list(SORT _archs COMPARE NATURAL)
  list(GET _archs 0 _lowest)
  set(CMAKE_CUDA_ARCHITECTURES "${_lowest}" CACHE STRING "CUDA architectures")
endif()
enable_language(CUDA)
set(CMAKE_CUDA_STANDARD 17)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
find_package(CUDAToolkit REQUIRED)
message(STATUS "CUDA build for architectures ${CMAKE_CUDA_ARCHITECTURES}")

add_library(torvane_cuda SHARED ${TORVANE_HOST_SOURCES} ${TORVANE_DEVICE_SOURCES})
target_include_directories(torvane_cuda PRIVATE
  "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/standin/mex/include")
target_link_libraries(torvane_cuda PRIVATE CUDA::cudart_static torvane_warnings)
set_target_properties(torvane_cuda PROPERTIES CUDA_RUNTIME_LIBRARY Static)
target_compile_options(torvane_cuda PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
set(TORVANE_HAS_CUDA ON)
