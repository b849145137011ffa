// Convolution on host arrays by convolution-matrix products through BLAS.
//
// The convolution matrix of the whole call has one row per output position
// of every instance (instance-major, then y1 fastest) and one column per
// filter element (f1 fastest, then f2, f3, the input map). It is never held
// whole: each pass builds it in blocks of rows small enough to stay in
// cache, multiplies each block at once and reuses the memory for the next.
// Blocks cross instance boundaries, so a volume with few output positions
// still runs as few large products. When the filter covers the whole
// unpadded volume, the instances of X already are the matrix's rows (one
// per instance), and the products read X, Y and dY in place.
#pragma once

#include <cstdint>

#include "conv/conv3d.h"
#include "conv/cpy_win.h"
#include "support/mat_view.h"

struct conv3d_blas_cpu : conv3d {
  explicit conv3d_blas_cpu(const conv3d& configured) { copy_from(configured); }
  // A pass left by an error still returns its scratch.
  ~conv3d_blas_cpu() override { free_convmat(); }
  void fprop() override;
  void bprop() override;

  // Scratch of the pass: one block of the convolution matrix (rows x K) and
  // one block of the output or its gradient (rows x M). Host memory from the
  // host's allocator, taken at the start of a pass and freed at its end.
  void init_convmat(std::uint64_t rows);
  void free_convmat();

  // Fills the block from the rows [first, first + count) of the whole
  // matrix over vol (X); the other direction adds the block into vol (dX).
  void cpy_vol_to_convmat(const dev_array_t& vol, std::uint64_t first, std::uint64_t count);
  void cpy_convmat_to_vol(const dev_array_t& vol, std::uint64_t first, std::uint64_t count);

  mat_view convmat;  // block of the convolution matrix: rows x K
  mat_view outmat;   // block of Y or dY: rows x M

 private:
  void fprop_whole_volume();
  void fprop_blocks(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N);
  void bprop_whole_volume();
  void bprop_blocks(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N);
  template <int direction>
  void cpy_vol_convmat(const dev_array_t& vol, std::uint64_t first, std::uint64_t count);
};

// Rows per block: as many as keep one block of K + M floats a row within
// the cache budget, at least one, at most the rows there are.
std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows);
