list(APPEND TORVANE_HOST_SOURCES
  conv/conv3d.cpp
  conv/cpy_win.cpp
  conv/conv3d_blas_cpu.cpp
  conv/conv3d_blas_gpu.cpp
  conv/conv3d_blas_gpu_fc.cpp)
list(APPEND TORVANE_DEVICE_SOURCES
  conv/conv3d_blas_gpu.cu)
