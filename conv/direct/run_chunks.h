// A pass's chunks shared out among the module's threads, each thread with
// its own block of scratch: workers + slot * worker_bytes.
#pragma once

#include <cstdint>

#include "conv/direct/tap_classes.h"
#include "support/parallel.h"

namespace torvane::direct {

template <typename Fn>
void run_chunks(std::int64_t chunks, int threads, unsigned char* workers, std::uint64_t worker_bytes, Fn fn) {
  parallel_for(chunks, 1, threads, [&](int slot, std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) fn(i, workers + std::uint64_t(slot) * worker_bytes);
  });
}

// Before a pass's chunks: every worker's kept class steps forgotten
// (tap_classes.h), since the call's scratch is new.
inline void forget_class_steps(unsigned char* workers, std::uint64_t worker_bytes, int threads) {
  for (int slot = 0; slot < threads; ++slot) class_steps_memo::forget(workers + std::uint64_t(slot) * worker_bytes);
}

}  // namespace torvane::direct
