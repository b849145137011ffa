// A pass's chunks shared out among the module's threads, each thread with
// its own block of scratch: workers + slot * worker_bytes.
#pragma once

#include <cstdint>

#include "support/parallel.h"

namespace torvane::direct {

template <typename Fn>
void run_chunks(std::int64_t chunks, int threads, unsigned char* workers, std::uint64_t worker_bytes, Fn fn) {
  parallel_for(chunks, 1, threads, [&](int slot, std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) fn(i, workers + std::uint64_t(slot) * worker_bytes);
  });
}

}  // namespace torvane::direct
