#include "pool/maxpool3d_cpu.h"

#include <algorithm>
#include <cstdint>

#include "pool/pool_rules.h"

namespace {

// Positions of one window along one dimension that lie inside X: the
// offsets q with 0 <= a + q < x. Skipping the rest is the same as testing
// every position, without the tests.
struct span {
  std::int32_t first;
  std::int32_t last;  // one past
};

inline span clip(std::int32_t a, std::int32_t pool, std::int32_t x) {
  return {std::max(0, -a), std::min(pool, x - a)};
}

}  // namespace

void maxpool3d_cpu::fprop() {
  create_Y();
  create_ind();
  const pool_window w = window();
  const std::int32_t x1 = w.x[0];
  const std::int32_t plane = w.x[0] * w.x[1];
  const std::int32_t volume = plane * w.x[2];
  const std::uint64_t slices = get_num_slices(Y);

  for (std::uint64_t k = 0; k < slices; ++k) {
    const auto* xs = static_cast<const float*>(get_slice_data(X, k));
    auto* ys = static_cast<float*>(get_slice_data(Y, k));
    auto* is = static_cast<std::int32_t*>(get_slice_data(ind, k));
    const std::int32_t base = static_cast<std::int32_t>(k) * volume;

    for (std::int32_t o3 = 0; o3 < w.y[2]; ++o3) {
      const std::int32_t a3 = o3 * w.stride[2] - w.lo[2];
      const span r3 = clip(a3, w.pool[2], w.x[2]);
      for (std::int32_t o2 = 0; o2 < w.y[1]; ++o2) {
        const std::int32_t a2 = o2 * w.stride[1] - w.lo[1];
        const span r2 = clip(a2, w.pool[1], w.x[1]);
        for (std::int32_t o1 = 0; o1 < w.y[0]; ++o1) {
          const std::int32_t a1 = o1 * w.stride[0] - w.lo[0];
          const span r1 = clip(a1, w.pool[0], w.x[0]);
          float best = kVeryNegative;
          std::int32_t best_index = kNoChoice;
          for (std::int32_t q3 = r3.first; q3 < r3.last; ++q3) {
            for (std::int32_t q2 = r2.first; q2 < r2.last; ++q2) {
              const std::int32_t row = (a2 + q2) * x1 + (a3 + q3) * plane;
              for (std::int32_t q1 = r1.first; q1 < r1.last; ++q1) {
                const std::int32_t at = row + a1 + q1;
                const float v = xs[at];
                if (takes_over(v, best)) {
                  best = v;
                  best_index = at + base;
                }
              }
            }
          }
          *ys++ = best;
          *is++ = best_index + 1;
        }
      }
    }
  }
}

void maxpool3d_cpu::bprop() {
  check_dY_ind_dev();
  check_dY_ind_numel();
  create_dX();
  const auto n = static_cast<std::int32_t>(dY.get_numel());
  const auto dx_count = static_cast<std::uint32_t>(dX.get_numel());
  const auto* dy = static_cast<const float*>(dY.get_data());
  const auto* idx = static_cast<const std::int32_t*>(ind.get_data());
  auto* dx = static_cast<float*>(dX.get_data());
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint32_t at;
    if (routes_into(idx[i], dx_count, at)) dx[at] += dy[i];
  }
}
