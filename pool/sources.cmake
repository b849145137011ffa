list(APPEND TORVANE_HOST_SOURCES
  pool/maxpool3d.cpp
  pool/maxpool3d_cpu.cpp
  pool/maxpool3d_cpu_bprop.cpp)
list(APPEND TORVANE_DEVICE_SOURCES
  pool/maxpool3d_gpu.cu)
