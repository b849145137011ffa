// The threading layer alone in a library that a test loads and unloads,
// as a host loads and unloads a MEX file.
#include <atomic>

#include "support/parallel.h"

extern "C" int unload_probe_run(int threads) {
  std::atomic<int> items{0};
  torvane::parallel_for(1000, 1, threads, [&](int, std::int64_t b, std::int64_t e) {
    items += static_cast<int>(e - b);
  });
  return items;
}
