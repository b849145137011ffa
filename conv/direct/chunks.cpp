/*
 * Decodes a flat chunk index, one remainder per dim, into ranges of positions; what is left is the
 * instance.
 */
#include "conv/direct/chunks.h"

#include <algorithm>

namespace torvane::direct {

chunk chunk_grid::at(std::int64_t index) const {
  chunk c{};
  std::int64_t rest = index;
  for (int i = 0; i < 3; ++i) {
    const std::int64_t k = rest % count[i];
    rest /= count[i];
    c.lo[i] = k * size[i];
    // With dims 10 and size 4, k = 2 gives [8, 10).
    c.hi[i] = std::min(dims[i], c.lo[i] + size[i]);
  }
  c.n = rest;
  return c;
}

}  // namespace torvane::direct
