list(APPEND TORVANE_HOST_SOURCES
  conv/conv3d.cpp
  conv/cpy_win.cpp
  conv/gathered_form.cpp
  conv/subsampled_form.cpp
  conv/dilated_form.cpp
  conv/conv3d_blas_cpu.cpp
  conv/conv3d_blas_gpu.cpp
  conv/conv3d_blas_gpu_fc.cpp)
list(APPEND TORVANE_DEVICE_SOURCES
  conv/conv3d_blas_gpu.cu)
# The direct convolution engine: products read straight from the volume.
# Its AVX2 and AVX-512 kernels carry their instruction sets in target
# attributes, so every unit builds with the same flags (mex, mkoctfile).
list(APPEND TORVANE_HOST_SOURCES
  conv/direct/isa.cpp
  conv/direct/tile_kernel.cpp
  conv/direct/tile_portable.cpp
  conv/direct/tile_avx2.cpp
  conv/direct/tile_avx512.cpp
  conv/direct/tile_store.cpp
  conv/direct/tile_store_avx2.cpp
  conv/direct/tile_store_avx512.cpp
  conv/direct/box.cpp
  conv/direct/box_rows_avx2.cpp
  conv/direct/box_rows_avx512.cpp
  conv/direct/chunks.cpp
  conv/direct/windows.cpp
  conv/direct/padded.cpp
  conv/direct/instances.cpp
  conv/direct/tap_classes.cpp
  conv/direct/tiles.cpp
  conv/direct/forward.cpp
  conv/direct/transposed.cpp
  conv/direct/filter_grad.cpp)
