// The module's one threading layer: a loop over a range of work items,
// split into chunks of a fixed number of items, that the calling thread
// and a pool of worker threads share.
//
// Which items form a chunk depends only on the range and the grain, never
// on the thread count; callers that need the same bits at every thread
// count make each chunk's result independent of which thread runs it and
// of the order in which chunks finish.
//
// Only the calling thread talks to the host: it polls the host's interrupt
// between its chunks, and scratch for the workers is taken by it before the
// loop. Whatever a chunk or the poll throws, on any thread, stops the
// handing out of chunks; once every thread has finished its current chunk,
// the first exception is rethrown unchanged on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

namespace torvane {

// fn(slot, begin, end): items [begin, end) of one chunk. slot tells the
// thread that runs it, 0 (the calling thread) to threads - 1, so that each
// can use its own scratch.
using chunk_fn = std::function<void(int slot, std::int64_t begin, std::int64_t end)>;

// The threads a call may use: TORVANE_NUM_THREADS when it holds a positive
// integer, else what the host's BLAS is set to use, else OMP_NUM_THREADS,
// else the CPUs this process may run on. Read anew at every call.
int call_threads();

// Threads for a loop of `chunks` chunks: call_threads(), at most one per
// chunk, at least 1.
int loop_threads(std::int64_t chunks);

// Runs fn over [0, items) in chunks of `grain` items (the last one may be
// shorter) on `threads` threads, slots 0 ... threads - 1; with one thread
// (or one chunk) everything runs on the calling thread. A loop started
// from inside a chunk runs on that chunk's thread, all in slot 0, so it
// must not use scratch of its own slots.
void parallel_for(std::int64_t items, std::int64_t grain, int threads, const chunk_fn& fn);

// Sets count floats to zero, in fixed chunks of 1 MiB shared among the
// call's threads: a fresh block's pages are then first touched, and
// faulted in, by several threads at once.
void parallel_zero(float* data, std::uint64_t count);

// Number of chunks of parallel_for(items, grain, ...).
inline std::int64_t chunk_count(std::int64_t items, std::int64_t grain) {
  return items <= 0 ? 0 : (items + grain - 1) / grain;
}

}  // namespace torvane
