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
//
// Blocks are shared out among the threads of the call (support/parallel.h),
// each with its own scratch. The split into blocks and the order of every
// sum depend only on the shapes, so the results are the same bits at every
// thread count: the forward blocks write disjoint rows of Y; backward, dF
// and dB are summed per fixed group of blocks and the groups' sums added in
// order, and dX receives the groups' scatters in two waves (even groups,
// then odd ones) of groups that touch disjoint elements.
//
// The transposed convolution runs the same passes with the volumes' roles
// exchanged: its forward pass is the convolution's scatter of dX (onto the
// bias), its backward pass the convolution's forward products (dX) beside
// its filter sums (dF).
#pragma once

#include <cstdint>

#include "conv/conv3d.h"
#include "support/mat_view.h"

// Everything the copies and products of a pass read, taken from the arrays
// on the calling thread: workers never ask the host. In the convolution's
// own terms: its input volume (X, or the transposed convolution's Y) and
// its output positions (Y, or the transposed convolution's X).
struct conv_geometry {
  std::uint64_t P;  // output positions of one instance
  std::uint64_t K;  // elements of one filter
  std::uint64_t M;  // output maps
  std::uint64_t N;  // instances
  std::uint64_t ydims[3];
  std::uint64_t szX[4];
  std::uint64_t szF[4];
  std::uint64_t stride[3];
  std::uint64_t dilation[3];
  std::int64_t lower[3];     // negative: the windows start inside the volume
  std::uint64_t x_instance;  // elements of one instance of the input volume
};

// What a pass does with each block of rows of the convolution matrix over
// the convolution's input volume. Arrays are the convolution's own (the
// transposed convolution's X is its output side, its Y or dY its input
// volume); an absent one is null, and its step is skipped.
struct block_work {
  const float* vol = nullptr;       // its windows fill the block
  const float* out_grad = nullptr;  // its rows are gathered beside the block
  float* out = nullptr;             // receives block * F, plus out_bias
  const float* out_bias = nullptr;
  float* vol_grad = nullptr;        // receives the scatter of out_grad's rows * F'
  float* dF = nullptr;              // block' * out_grad's rows, summed
  float* dB = nullptr;              // the sums of out_grad's maps
};

struct conv3d_blas_cpu : conv3d {
  explicit conv3d_blas_cpu(const conv3d& configured) { copy_from(configured); }
  // A pass left by an error still returns its scratch.
  ~conv3d_blas_cpu() override {
    free_scratch();
    free_flipped();
  }
  void fprop() override;
  void bprop() override;

 private:
  // Host memory from the host's allocator, taken by the calling thread at
  // the start of a pass and freed at its end (or by the destructor).
  float* alloc_scratch(std::uint64_t bytes);
  void free_scratch();

  // The flipped filter of the transposed convolution's gather, taken and
  // freed by the calling thread like the scratch.
  float* alloc_flipped(std::uint64_t floats);
  void free_flipped();

  void transposed_fprop();
  void transposed_gather(const conv_geometry& g);
  void transposed_bprop();
  // Every block of rows of the convolution matrix of g, with f its K x M
  // filter matrix.
  void run_blocks(const conv_geometry& g, const mat_view& f, const block_work& work);

  void* scratch_ = nullptr;
  void* flipped_ = nullptr;
};

// Rows per block: as many as keep one block of K + M floats a row within
// the cache budget, at least one, at most the rows there are.
std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows);
