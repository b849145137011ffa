#include "conv/direct/chunks.h"

#include <algorithm>
#include <numeric>

namespace torvane::direct {

chunk chunk_grid::at(std::int64_t index) const {
  const std::int64_t first_halved = whole_chunks() - halved;
  if (index < first_halved) return whole_at(index);
  const std::int64_t k = index - first_halved;
  chunk c = whole_at(first_halved + k / 2);
  const int d = cut_dim();
  const std::int64_t mid = c.lo[d] + (c.hi[d] - c.lo[d] + 1) / 2;
  if (k % 2 == 0) {
    c.hi[d] = mid;
  } else {
    c.lo[d] = mid;
  }
  return c;
}

void chunk_grid::halve_tail() {
  // A chunk at a ragged end may hold a single position along the cut
  // dimension; it then cannot be cut, so the cut needs two in every chunk.
  const int d = cut_dim();
  const std::int64_t last = dims[d] - (count[d] - 1) * size[d];
  halved = size[d] >= 2 && last >= 2 ? whole_chunks() / 4 : 0;
}

chunk chunk_grid::whole_at(std::int64_t index) const {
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
