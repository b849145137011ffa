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
// The transposed convolution runs the same blocks with the volumes' roles
// exchanged (conv3d::sides): its forward pass is the convolution's dX
// gathered onto the bias, its backward pass the convolution's forward
// products (dX) beside its filter sums (dF).
//
// Sizes: P = O1*O2*O3 output positions of one instance of the
// convolution, V = F1*F2*F3, K = V*C filter elements, M output maps, N
// instances.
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
  // change from launch to launch, the others once per pass. "Volume" is the
  // convolution's input volume, "output" its output positions.
  struct CpyVolConvmatImpl {
    float* pvol;              // the block's first instance of the volume or of its gradient
    float* pmat;              // the block of the convolution matrix: rows x K
    std::int32_t szX[3];      // V1, V2, V3 of the volume
    std::int32_t nelX[3];     // V1, V1*V2, V1*V2*V3: element steps of dims 2, 3, 4
    std::int32_t szF[3];
    std::int32_t nelF[3];     // F1, F1*F2, V
    std::int32_t szY[3];      // O1, O2, O3 of the output
    std::int32_t nelY[3];     // O1, O1*O2, P
    std::int32_t nfm;         // C, the volume's maps
    std::int32_t nwork;       // work items of the launch
    std::int32_t stride[3];
    std::int32_t pad[6];      // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
    std::int32_t dilation[3];
    std::int32_t first;       // output position of the block's first row in its first instance
    std::int32_t rows;        // rows of the block: its leading dimension
    float* pout;              // the block's first instance of the output or of its gradient
    const float* pbias;       // added on the way into the output; null: nothing added
    float* pblk;              // the block of the output: rows x M
    std::int32_t nmaps;       // M
    std::int32_t zlo;         // first volume plane (dim 3) that the block's windows reach
    std::int32_t nz;          // number of such planes
  };

  // One block of rows of the whole matrix: rows [first, first + count) of
  // instance k0 onwards, counted from the instance's first position.
  struct block {
    std::uint64_t k0;
    std::uint64_t first;
    std::uint64_t count;
  };

  // What a pass does, in the convolution's own terms; an absent array is
  // null and its step is skipped. Once, after the scratch is taken: biased
  // set to the bias per map, and dB = the sums of dB_of's maps; then in
  // each block in order: vol's windows into convmat, out_grad's
  // rows into outmat, dF += convmat' * outmat, dB += the column sums of
  // outmat (without dB_of), out = convmat * F (plus B when bias), vol_grad
  // += the gather of outmat * F'.
  struct block_work {
    const dev_array_t* biased = nullptr;
    const dev_array_t* dB_of = nullptr;
    const dev_array_t* vol = nullptr;
    const dev_array_t* out_grad = nullptr;
    const dev_array_t* dF = nullptr;
    const dev_array_t* dB = nullptr;
    const dev_array_t* out = nullptr;
    bool bias = false;
    const dev_array_t* vol_grad = nullptr;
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
  // device zeros scratch, at least at_least floats; ones (rows x 1) is the
  // device ones scratch, when asked for. Failures throw sm_ex, which
  // reaches the caller.
  void init_scratch(std::uint64_t rows, std::uint64_t K, std::uint64_t M, bool with_ones, std::uint64_t at_least);

  // The record of this pass; init_scratch must have run.
  CpyVolConvmatImpl make_cpy_impl(const conv_sides& s) const;
  // Launches over one block: vol's windows into convmat; outmat into out,
  // plus bias when not null; out's rows into outmat; convmat's gradient
  // gathered into vol.
  void cpy_vol_to_convmat(CpyVolConvmatImpl& impl, const block& b, const dev_array_t& vol);
  void cpy_block_to_out(CpyVolConvmatImpl& impl, const block& b, const dev_array_t& out, const float* bias);
  void cpy_out_to_block(CpyVolConvmatImpl& impl, const block& b, const dev_array_t& out);
  void cpy_convmat_to_vol(CpyVolConvmatImpl& impl, const block& b, const dev_array_t& vol);

  mat_view convmat;  // block of the convolution matrix: rows x K
  mat_view outmat;   // block of the output: rows x M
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

  // The kernels index one instance of the volume and the matrix in
  // signed 32 bits.
  void check_gpu_limits(const conv_sides& s) const;

  // Every element of vol (the transposed convolution's Y, [V C N]) set to
  // its map's bias: one launch.
  void fill_map_bias(const dev_array_t& vol) const;
  // sums(c) = the sum of map c of grad ([V C N], the transposed
  // convolution's dY) over every position and instance, in a fixed order:
  // one launch, or two through map_sum_floats(grad) floats of partials.
  static std::uint64_t map_sum_floats(const dev_array_t& grad);
  static void sum_maps(const dev_array_t& grad, const dev_array_t& sums, float* partials);

 private:
  void run_blocks(const conv_sides& s, const block_work& w);
};
