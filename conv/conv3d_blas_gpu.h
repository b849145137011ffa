// Convolution on gpuArrays by convolution-matrix products. The matrix of
// the whole call has one row per output position of every instance
// (instance-major, y1 fastest) and one column per filter element; like the
// host path, the GPU never holds it whole but builds it in blocks of rows
// within a fixed scratch budget. A block is either part of one instance
// (large outputs) or several whole instances (small outputs, so that a
// late layer runs as a few large products instead of N small ones). Copy
// kernels move windows into the block and outputs between the block and
// Y or dY; the backward pass gathers dX from the block's gradient, each
// thread summing the windows over its own elements in increasing window
// order, so dX has the same bits on every run. The scratch is process-wide
// and kept across calls; everything runs on the default stream, in issue
// order, and nothing waits for the GPU.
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
  // The parameter record of the copy kernels, passed to them by value.
  // Counts are the 32-bit truncations of the host's 64-bit sizes; the
  // layout is pinned where the kernels are compiled. The block fields
  // change from launch to launch, the others once per pass.
  struct CpyVolConvmatImpl {
    float* pvol;            // the block's first instance of X or of dX
    float* pmat;            // the block of the convolution matrix: rows x K
    std::int32_t szX[3];    // X1, X2, X3
    std::int32_t nelX[3];   // X1, X1*X2, X1*X2*X3: element steps of dims 2, 3, 4
    std::int32_t szF[3];
    std::int32_t nelF[3];   // F1, F1*F2, V
    std::int32_t szY[3];
    std::int32_t nelY[3];   // Y1, Y1*Y2, P
    std::int32_t nfm;       // size(X,4)
    std::int32_t nwork;     // work items of the launch
    std::int32_t stride[3];
    std::int32_t pad[6];    // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
    std::int32_t first;     // output position of the block's first row in its first instance
    float* pout;            // the block's first instance of Y or of dY
    const float* pbias;     // B
    float* pblk;            // the block of Y or dY: rows x M
    std::int32_t rows;      // rows of the block: its leading dimension
    std::int32_t nmaps;     // M
    std::int32_t zlo;       // first dX plane (dim 3) that the block's windows reach
    std::int32_t nz;        // number of such planes
  };

  // One block of rows of the whole matrix: rows [first, first + count) of
  // instance k0 onwards, counted from the instance's first position.
  struct block {
    std::uint64_t k0;
    std::uint64_t first;
    std::uint64_t count;
  };

  // Bytes of GPU scratch that one pass may take for its blocks (the
  // convolution matrix, the outputs and the ones column); a single row
  // larger than that is still taken. Tests lower it to split small calls.
  static std::uint64_t scratch_bytes;
  // Rows per block for P positions, K filter elements, M maps, N
  // instances of xinst elements each: part of one instance when a whole
  // one exceeds the budget (as many rows as it allows); otherwise whole
  // instances, enough to reach kBlockRowsGoal rows where P is small.
  static std::uint64_t block_rows(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N,
                                  std::uint64_t xinst, std::uint64_t budget);

  explicit conv3d_blas_gpu(const conv3d& configured) { copy_from(configured); }
  ~conv3d_blas_gpu() override = default;
  void fprop() override;
  void bprop() override;

  // convmat (rows x K) and outmat (rows x M) share one request of the
  // device zeros scratch; ones (rows x 1, backward only) is the device
  // ones scratch. Failures throw sm_ex, which reaches the caller.
  void init_scratch(std::uint64_t rows, bool with_ones);

  // The record of this pass; init_scratch must have run.
  CpyVolConvmatImpl make_cpy_impl() const;
  // Launches over one block: X's windows into convmat; outmat plus the
  // bias into Y; dY into outmat; convmat's gradient gathered into dX.
  void cpy_vol_to_convmat(CpyVolConvmatImpl& impl, const block& b);
  void cpy_block_to_Y(CpyVolConvmatImpl& impl, const block& b);
  void cpy_dY_to_block(CpyVolConvmatImpl& impl, const block& b);
  void cpy_convmat_to_vol(CpyVolConvmatImpl& impl, const block& b);

  mat_view convmat;  // block of the convolution matrix: rows x K
  mat_view outmat;   // block of Y or dY: rows x M
  mat_view ones;     // rows x 1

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
