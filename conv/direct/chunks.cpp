#include "conv/direct/chunks.h"

#include <algorithm>
#include <numeric>

namespace torvane::direct {

chunk chunk_grid::at(std::int64_t index) const {
  chunk c{};
  std::int64_t rest = index;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t k = rest % count[i];
    rest /= count[i];
    c.lo[i] = k * size[i];
    c.hi[i] = std::min(dims[i], c.lo[i] + size[i]);
  }
  c.n = rest;
  return c;
}

std::int64_t chunk_grid::dim1_run() const {
  if (dims[0] <= 0 || count[0] <= 0) return 0;
  return std::gcd(size[0], dims[0] - (count[0] - 1) * size[0]);
}

}  // namespace torvane::direct
