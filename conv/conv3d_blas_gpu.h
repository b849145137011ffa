// Convolution on gpuArrays, one instance at a time: a copy kernel puts
// every window of the instance into one row of a convolution matrix, and
// cuBLAS products apply the filters and add the biases. The backward pass
// runs the products the other way and a second kernel adds the gradient of
// the matrix back into dX. The matrix and the ones column are process-wide
// scratch buffers, kept across calls; everything runs on the default
// stream, in issue order, and nothing waits for the GPU.
//
// Sizes: P = Y1*Y2*Y3 output positions of one instance, V = F1*F2*F3,
// K = V*C filter elements, M output maps, N instances.
#pragma once

#include <cstdint>

#include "conv/conv3d.h"
#include "conv/conv3d_ex.h"
#include "support/blas_ex.h"
#include "support/mat_view.h"

struct conv3d_blas_gpu : conv3d {
  // The parameter record of both copy kernels, passed to them by value.
  // Counts are the 32-bit truncations of the host's 64-bit sizes; the
  // layout is pinned where the kernels are compiled.
  struct CpyVolConvmatImpl {
    float* pvol;            // instance k of X (kernel 0) or of dX (kernel 1)
    float* pmat;            // convmat's data
    std::int32_t szX[3];    // X1, X2, X3
    std::int32_t nelX[3];   // X1, X1*X2, X1*X2*X3: element steps of dims 2, 3, 4
    std::int32_t szF[3];
    std::int32_t nelF[3];   // F1, F1*F2, V
    std::int32_t szY[3];
    std::int32_t nelY[3];   // Y1, Y1*Y2, P
    std::int32_t nfm;       // size(X,4)
    std::int32_t nwork;     // P * nfm: one work item per output position and input map
    std::int32_t stride[3];
    std::int32_t pad[6];    // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
  };

  explicit conv3d_blas_gpu(const conv3d& configured) { copy_from(configured); }
  ~conv3d_blas_gpu() override = default;
  void fprop() override;
  void bprop() override;

  // convmat: P x K over the device zeros scratch; ones: P x 1 over the
  // device ones scratch. Failures throw sm_ex, which reaches the caller.
  void init_convmat();
  void init_ones();

  // The record of this pass; init_convmat must have run.
  CpyVolConvmatImpl make_cpy_impl() const;
  // Point the record at instance k of vol, then launch kernel 0 (X into
  // convmat) or kernel 1 (convmat added into dX).
  void cpy_vol_to_convmat(CpyVolConvmatImpl& impl, const dev_array_t& vol, std::uint64_t k);
  void cpy_convmat_to_vol(CpyVolConvmatImpl& impl, const dev_array_t& vol, std::uint64_t k);

  mat_view convmat;  // P x K, column-major
  mat_view ones;     // P x 1

 protected:
  // Runs the products of a pass: a failure of cuBLAS becomes the
  // convolution's own error with the same text.
  template <typename Products>
  static void guarded(Products&& products) {
    try {
      products();
    } catch (const blas_ex& e) {
      throw conv3d_ex(e.what());
    }
  }

  // The kernels index one instance and the matrix in signed 32 bits.
  void check_gpu_limits(const dims5_t ydims) const;
};
