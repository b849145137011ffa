// How the host passes share out their work among the call's threads.
#pragma once

#include <algorithm>
#include <cstdint>

#include "support/parallel.h"

namespace pool_host {

// The work of a call, in elements it reads or writes: about half a
// nanosecond each on one thread forward, twice that backward (a scattered
// addition per gradient). Each thread should get at least a quarter of a
// millisecond of it, to pay for waking it: a worker takes tens to a
// hundred microseconds to start. A call with less than two threads' worth
// stays on the calling thread.
constexpr std::int64_t kForwardThreadElements = std::int64_t{1} << 19;
constexpr std::int64_t kBackwardThreadElements = std::int64_t{1} << 18;
// A chunk holds about kChunkElements (tens of microseconds on one thread).
// Chunks go one at a time to whichever thread is free, so small ones keep
// every thread busy to the end even when some run slower than others or
// join late; handing one out costs well under a microsecond.
constexpr std::int64_t kChunkElements = std::int64_t{1} << 16;

// Threads for `chunks` chunks of a call of `elements` elements, each
// thread having at least `per_thread` of them.
inline int threads_for(std::int64_t chunks, std::int64_t elements, std::int64_t per_thread) {
  return torvane::loop_threads(std::min(chunks, elements / per_thread));
}

}  // namespace pool_host
