// Convolution on host arrays.
//
// Every pass runs on the direct engine (conv/direct/direct.h), which reads
// the volumes in place with register-tile kernels chosen from the CPU,
// wherever it serves the shape. The fully-connected shape runs as one
// product over all instances through the BLAS, and the few shapes the
// engine does not serve (output volumes of fewer than a register tile of
// positions, and windows too wide for its chunks) by the convolution-matrix
// products below, or where the stride divides the dilation, by either
// over the subsampled X (conv/subsampled_form.h), and where a dilation
// divides the outputs, on the engine over the dilation's residues
// (conv/dilated_form.h); the choice depends on the shape alone. The bias gradient is the sums of dY's maps.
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
// is summed per fixed group of blocks and the groups' sums added in order.
// dX is gathered by the forward blocks of dY with the flipped filter, one
// phase of the stride after another (conv/gathered_form.h); for a filter
// with an infinite or NaN tap it receives the blocks' scatter instead, in
// fixed chunks of input maps side by side, each chunk's elements its own
// and summed block after block.
//
// The transposed convolution runs the same passes with the volumes' roles
// exchanged: its forward pass is the convolution's dX (plus the bias),
// its backward pass the convolution's forward products (dX) beside
// its filter sums (dF).
#pragma once

#include <cstdint>

#include "conv/conv3d.h"
#include "conv/direct/geometry.h"
#include "conv/direct/instances.h"
#include "support/mat_view.h"
#include "support/scratch_reserve.h"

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
  float* dF = nullptr;              // block' * out_grad's rows, summed
  const struct out_lattice* lattice = nullptr;  // where out's positions lie, when not side by side
};

// Output positions q that lie at first + step q in a larger volume of
// dims (maps volumes an instance): one phase of a stride.
struct out_lattice {
  std::uint64_t dims[3];
  std::uint64_t first[3];
  std::uint64_t step[3];
};

// What a pass asks of the direct engine, in the convolution's terms as in
// block_work; absent arrays are null.
struct direct_work {
  const float* vol = nullptr;       // out = the convolution of vol, plus out_bias
  float* out = nullptr;
  const float* out_bias = nullptr;
  const float* out_grad = nullptr;  // vol_grad = the transposed convolution of out_grad, plus vol_bias
  float* vol_grad = nullptr;
  const float* vol_bias = nullptr;
  float* dF = nullptr;              // the filter gradient of vol and out_grad
};

struct conv3d_blas_cpu : conv3d {
  explicit conv3d_blas_cpu(const conv3d& configured) { copy_from(configured); }
  // A pass left by an error still returns its scratch.
  ~conv3d_blas_cpu() override {
    free_scratch(scratch_);
    free_scratch(filter_scratch_);
    free_scratch(volume_scratch_);
    free_scratch(subsampled_scratch_);
    free_scratch(output_scratch_);
  }
  void fprop() override;
  void bprop() override;

 private:
  // Host memory taken by the calling thread at the start of a pass and
  // given back at its end (or by the destructor) to the blocks kept from
  // call to call (support/scratch_reserve.h). Each slot holds one piece at
  // a time. A large piece that the caller writes whole asks for huge pages
  // (support/huge_pages.h).
  static float* alloc_scratch(torvane::host_block& slot, std::uint64_t bytes, bool written_whole = false);
  static void free_scratch(torvane::host_block& slot);

  void transposed_fprop();
  void transposed_bprop();
  // Every block of rows of the convolution matrix of g, with f its K x M
  // filter matrix.
  void run_blocks(const conv_geometry& g, const mat_view& f, const block_work& work);
  // vol_grad += the scatter of the rows of out_grad times f', where dX is
  // not gathered (conv/gathered_form.h).
  void run_scatter(const conv_geometry& g, const mat_view& f, const float* out_grad, float* vol_grad);
  // dst = the convolution's dX of src (g's dY), plus bias where there is
  // one, gathered as a forward convolution (conv/gathered_form.h).
  void run_gathered(const conv_geometry& g, const float* src, float* dst, const float* bias);
  // Whether the direct engine serves this call's shape.
  bool direct_serves_call() const;
  // The engine's passes for w, on the calling thread's scratch: of this
  // call's shape, or of g.
  void run_direct(const direct_work& work);
  // A forward pass alone may take its instances as a layer's residues.
  void run_direct(const direct_work& work, const torvane::direct::geometry& g,
                  const torvane::direct::instance_layout& instances = {});
  // Y of a convolution that reads one residue of its stride
  // (conv/subsampled_form.h), from the subsampled X.
  void subsampled_fprop(const conv_geometry& g);
  // dX and dF of such a convolution on the engine, where it serves the
  // subsampled shape and the filter is finite; false: nothing done.
  bool subsampled_bprop(const conv_geometry& g);
  // The passes of w (in g's arrays) for a dilated convolution split into
  // its residues (conv/dilated_form.h), where the engine serves the dense
  // layer: vol_grad is written whole over g's instances; false: nothing
  // done.
  bool run_dilated(const conv_geometry& g, const direct_work& w);
  // Y of g (engine geometry d) on the engine, for w: as its residues'
  // dense layer where its windows are wide, else as it is where the engine
  // serves it, else as residues; false: nothing done.
  bool engine_fprop(const conv_geometry& g, const torvane::direct::geometry& d, const direct_work& w);

  torvane::host_block scratch_;
  torvane::host_block filter_scratch_;      // the gathered form's flipped filter
  torvane::host_block volume_scratch_;      // the subsampled or split X
  torvane::host_block subsampled_scratch_;  // the forward pass's subsampled X, which may be split next
  torvane::host_block output_scratch_;      // the split Y or dY
};

// Rows per block: as many as keep one block of K + M floats a row within
// the cache budget, at least one, at most the rows there are.
std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows);
