// Convolution on gpuArrays when one window covers the whole unpadded
// volume: every instance has one output position, and its convolution
// matrix is a single row equal to the instance itself. Seen as a K x N
// matrix, X already holds all of those rows, one per column, so each pass
// is a few cuBLAS products over all instances at once: no copy kernel, no
// convolution matrix, no loop over instances. The transposed convolution
// of that shape (X of one position, Y as large as one filter) runs the
// same products with the volumes' roles exchanged.
#pragma once

#include "conv/conv3d_blas_gpu.h"
#include "support/mat_view.h"

struct conv3d_blas_gpu_fc : conv3d_blas_gpu {
  explicit conv3d_blas_gpu_fc(const conv3d& configured) : conv3d_blas_gpu(configured) {}
  ~conv3d_blas_gpu_fc() override = default;
  void fprop() override;  // two products; transposed, a bias fill and one product
  void bprop() override;  // three products; transposed, the map sums and two products

  // ones_inst: a 1 x N row over the device ones scratch; failures throw sm_ex.
  void init_ones_inst();

  mat_view ones_inst;

 private:
  // K, M and N reach cuBLAS as ints, and N sizes the ones scratch.
  void check_fc_limits(const conv_sides& s) const;
};
