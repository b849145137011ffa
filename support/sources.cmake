list(APPEND TORVANE_HOST_SOURCES
  support/cpu_gemm.cpp
  support/gpu_gemm.cpp
  support/cublas_context.cpp
  support/scratch_malloc.cpp
  support/scratch_reserve.cpp
  support/huge_pages.cpp
  support/buf.cpp
  support/static_mem.cpp
  support/parallel.cpp
  support/wait_word.cpp
  support/blas_threads.cpp)
list(APPEND TORVANE_DEVICE_SOURCES
  support/static_mem_fill.cu)
