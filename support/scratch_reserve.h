// Host scratch kept from one call to the next. A block freed at the end of
// a call goes back to the C library, which hands the top of its heap back
// to the system; the next call's blocks, and the outputs the host makes
// for it, then fault in page by page (about 2.6 us per 4 KiB): a strided
// dilated layer's forward pass took 3.6 ms in Octave, 0.8 ms of it in 333
// such faults a call. Kept blocks are reused instead, up to a bound.
//
// Blocks come from the host's mxMalloc (whose failure is the host's
// out-of-memory error) and are made persistent; the host's at-exit hook
// (clearing the module) frees what is kept. Called from the calling
// thread only, as the rest of the host interface.
#pragma once

#include <cstddef>

namespace torvane {

// Most bytes kept between calls, in at most kMostKeptBlocks blocks.
constexpr std::size_t kKeptScratchBytes = std::size_t{64} << 20;
constexpr int kMostKeptBlocks = 8;

struct host_block {
  void* data = nullptr;
  std::size_t bytes = 0;
};

// A block of at least `bytes`: the smallest kept one that holds them, else
// a fresh one. Its contents are unspecified.
host_block take_scratch_block(std::size_t bytes);

// Keeps b for later calls, letting the oldest kept blocks go to stay
// within the bound; a block larger than the bound is freed. A null block
// is ignored.
void give_back_scratch_block(host_block b);

// Frees every kept block (the module's at-exit function).
void release_kept_scratch();

// What is kept now: blocks and their bytes.
int kept_scratch_blocks();
std::size_t kept_scratch_bytes();

}  // namespace torvane
