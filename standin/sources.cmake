# What a build without the CUDA toolkit links in place of the CUDA runtime
# and cuBLAS (TORVANE_HOST_EXEC): the device units then run on the host.
# Read by the Octave package and by the MATLAB host-only build.
set(TORVANE_HOSTEXEC_RUNTIME_SOURCES
  standin/cuda/cuda_host.cpp
  standin/cublas/cublas_host.cpp)
set(TORVANE_HOSTEXEC_INCLUDE_DIRS
  standin/cuda
  standin/cublas)
