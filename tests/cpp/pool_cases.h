// Seeded random pooling problems, shared by every test that compares a
// pass with the reference: small shapes, ties, NaN and -Inf on purpose.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "reference_pool.h"

namespace torvane_test {

struct pool_case {
  standin::dims_t x_dims;
  std::vector<float> x;
  pool_params params;
};

class pool_case_generator {
 public:
  explicit pool_case_generator(std::uint32_t seed) : rng_(seed) {}

  pool_case next() {
    pool_case c;
    for (int d = 0; d < 3; ++d) {
      // Draw until the window fits the padded extent of this dimension.
      std::int64_t x, lo, hi, pool;
      do {
        x = pick(1, 6);
        pool = pick(1, 3);
        lo = pick(0, pool - 1);
        hi = pick(0, pool - 1 - lo);
      } while (x + lo + hi < pool);
      c.x_dims.push_back(static_cast<std::size_t>(x));
      c.params.pool[d] = pool;
      c.params.stride[d] = pick(1, 3);
      c.params.pad[2 * d] = lo;
      c.params.pad[2 * d + 1] = hi;
    }
    c.x_dims.push_back(static_cast<std::size_t>(pick(1, 2)));
    c.x_dims.push_back(static_cast<std::size_t>(pick(1, 2)));
    c.x = values(count_of(five_sizes(c.x_dims)));
    return c;
  }

  // Small integers, so that windows often hold equal maxima, with about
  // one NaN in ten and one -Inf in twenty.
  std::vector<float> values(std::int64_t n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& e : v) {
      const std::int64_t r = pick(0, 19);
      if (r < 2) {
        e = std::numeric_limits<float>::quiet_NaN();
      } else if (r == 2) {
        e = -std::numeric_limits<float>::infinity();
      } else {
        e = static_cast<float>(pick(-3, 3));
      }
    }
    return v;
  }

  // Gradients with fractional parts, so that sums are rounded.
  std::vector<float> gradients(std::int64_t n) {
    std::vector<float> v(static_cast<std::size_t>(n));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& e : v) e = dist(rng_);
    return v;
  }

 private:
  std::int64_t pick(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  std::mt19937 rng_;
};

}  // namespace torvane_test
